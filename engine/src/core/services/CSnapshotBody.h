// The multipart form body of a snapshot upload, and its boundary. Both
// generations build the same parts in the same bytes; the one difference,
// whether the uniq_id part goes out, is the caller's choice (a set uniqId).
// Built by appending to a growing string, so no picture size can overrun it.
// No state; any thread (the boundary draws from rand(), which the C library
// serialises).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct SnapshotFields {
    const unsigned char* picture = nullptr;  // JPEG bytes; may be null when pictureBytes is 0
    size_t pictureBytes = 0;
    std::optional<std::string> uniqId;  // the uniq_id part, when set
    int64_t rootId = -1;                // the rprgmid part unless -1
    int64_t channelId = -1;             // the prgmid part, always
    bool locked = false;                // the lock part: "true" or "false"
};

class CSnapshotBody {
public:
    static constexpr size_t kDashes = 12;      // on each side of the drawn characters
    static constexpr size_t kDrawnChars = 12;  // lower-case letters and digits
    static constexpr const char* kFileName = "snapshot.jpg";

    // 12 "-", 12 characters from rand() (an odd first draw: 'a' + |second|
    // mod 26, else '0' + |second| mod 10), 12 "-". A new one per upload.
    static std::string DrawBoundary();

    // The parts in order: the picture as userfile1, uniq_id (when set),
    // rprgmid (root id not -1), prgmid, lock, then the closing line. Every
    // line ends with CR LF; nothing follows the closing line.
    static std::string Build(const std::string& boundary, const SnapshotFields& fields);

    // The request's one header value: "multipart/form-data; boundary=<boundary>".
    static std::string ContentType(const std::string& boundary);

    CSnapshotBody() = delete;
};
