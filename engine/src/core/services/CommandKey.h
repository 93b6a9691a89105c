// One key of the command string ("prgmid=12&...&streams=...") and the field of
// the command record it carries. The key tables of both generations
// (TCommandTraits) are made of these; TCommandCodec reads and writes a record
// through them alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class CommandKind : uint8_t {
    Text,       // percent-encoded when written, decoded when read
    Raw,        // written and read as it stands (the server address)
    Int32,
    Int64,
    Streams,    // the profile list
    Streamers,  // the streamer names
};

struct CommandKey {
    std::string_view key;  // with its '='
    CommandKind kind;
    size_t offset;
    size_t size;
    const char* label;     // of the field's log line
    bool secret;           // the log line carries the label alone
};

// A pair matches at most one key only while no key begins another; each kind
// fits the width of its field.
template <size_t N>
constexpr bool CommandKeysAreSound(const CommandKey (&keys)[N])
{
    for (const CommandKey& a : keys) {
        for (const CommandKey& b : keys)
            if (&a != &b && b.key.starts_with(a.key)) return false;
        if (a.key.empty() || a.key.back() != '=') return false;
        switch (a.kind) {
        case CommandKind::Text:
        case CommandKind::Raw:
            if (a.size < 2) return false;
            break;
        case CommandKind::Int32: if (a.size != sizeof(int32_t)) return false; break;
        case CommandKind::Int64: if (a.size != sizeof(int64_t)) return false; break;
        case CommandKind::Streams:
        case CommandKind::Streamers: break;
        }
    }
    return true;
}

// Every name of order is a key of keys, and every key is written once.
template <size_t N, size_t M>
constexpr bool CommandOrderIsComplete(const CommandKey (&keys)[N], const std::string_view (&order)[M])
{
    if (N != M) return false;
    for (const CommandKey& k : keys) {
        int seen = 0;
        for (std::string_view name : order) seen += name == k.key ? 1 : 0;
        if (seen != 1) return false;
    }
    return true;
}

// One field of a stream profile ("resH=1280"), every one an int32.
struct ProfileKey {
    std::string_view key;  // with its '='
    size_t offset;
};
