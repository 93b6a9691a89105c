// The input of the local control server's handler targets: a selector byte,
// a capacity byte (small capacities, or 0xFF for the server's), then the
// request text up to the first '\n' and the posted body after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "MiniWeb.h"

struct HandlerFuzzInput {
    uint8_t selector = 0;
    uint32_t capacity = 0;
    std::string text;
    std::string body;

    // false for an input too short, or a text that a request target cannot hold.
    bool Read(const uint8_t* data, size_t size)
    {
        if (size < 2) return false;
        selector = data[0];
        capacity = data[1] == 0xFF ? kMiniWebOutputCapacity : data[1];
        const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
        const size_t split = rest.find('\n');
        text = rest.substr(0, split == std::string::npos ? rest.size() : split);
        body = split == std::string::npos ? std::string() : rest.substr(split + 1);
        return text.find('\0') == std::string::npos;
    }
};
