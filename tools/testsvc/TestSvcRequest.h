// Strict reading of what clients send to the service: every request body at
// its explicit offsets, with each departure from the layout (wrong length,
// unterminated password field, non-zero reserved bytes, bad media record or
// CRC) reported as a problem. Pure functions: no socket, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSvcTypes.h"
#include "TestSvcWire.h"

namespace testsvc {

// Reads the body of one received message into `note` (its header fields are
// set from `h`). Problems are appended to `problems`. Returns false when the
// body cannot be used at all (too short for its layout, or an unknown type);
// true when its fields were read, even if problems were found.
bool ParseRequest(Generation g, const wire::Header& h, const uint8_t* body, size_t len,
                  RequestNote* note, std::vector<std::string>* problems);

// The name of a message type, for violation texts.
std::string TypeName(uint16_t type);

}  // namespace testsvc
