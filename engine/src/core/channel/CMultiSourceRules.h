// The decisions of a multi-source broadcast that need no channel: the slot of
// a description of a source, the source count, the splitting and padding of
// the "|" server lists with the server each sub-channel takes, and what a
// sub-channel's quit leads to. Pure functions of their arguments, shared by
// both generations; their differences come in as arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace multisource {

// Entries of one server list beyond this many are dropped (caller input).
constexpr size_t kMaxServers = 64;
// Stop reasons the quit rules name.
constexpr int kReasonClosed = 0;
constexpr int kReasonBlocked = 6;
constexpr int kReasonTerminated = 18;
// Sub-channel errors the quit rules name.
constexpr uint32_t kErrDataCorrupted = 0xE0000008;
constexpr uint32_t kErrSourceQuiet = 0xE0000022;

// Slot of description i of source g with S descriptions per source.
constexpr int Slot(int g, int S, int i) { return g * S + i; }

// The source count G of a start whose description has the multi-source bit:
// num (QRX_MULTI_SOURCE_NUM), or 1 for a special broadcast when the
// generation honours QRX_MULTI_SOURCE_PERSONAL_ONLY and it is set.
int SourceCount(int num, bool special, bool personalOnly, bool honoursPersonalOnly);

struct ServerLists {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;  // as long as ipv4 after the padding
    size_t dropped = 0;             // entries past kMaxServers
    size_t Count() const { return ipv4.size(); }
};

// Splits the two "|" lists: empty entries are left out; without any IPv4
// entry, fallbackIpv4 (the redirection server) is the only one; the shorter
// list is padded with empty entries to the length of the longer.
ServerLists SplitServerLists(std::string_view ipv4List, std::string_view ipv6List, const std::string& fallbackIpv4);

// The entries sub-channel k (0, 1, ... in start order) takes among n:
// IPv4 entry 2k mod n and IPv6 entry (2k + 1) mod n.
struct ServerPick {
    size_t ipv4 = 0;
    size_t ipv6 = 0;
};
ServerPick PickServer(size_t k, size_t n);

// What a sub-channel's quit leads to.
struct QuitFacts {
    bool autoRecast = true;        // QRX_AUTO_RECAST != 0
    bool isDefault = false;        // slot 0
    int reason = 0;                // the quit's stop reason
    uint32_t subError = 0;         // the sub-channel's first error
    bool masterStopped = false;
    bool defaultQuit = false;      // the master's default-quit flag
    // Generation rules: which errors of the default sub-channel end the
    // broadcast without a restore, and the wait before a restore of a
    // non-default sub-channel whose error is kErrDataCorrupted.
    bool sourceQuietEndsDefault = true;
    uint32_t waitOnCorruptedMs = 100;
};
struct QuitPlan {
    bool setDefaultQuit = false;  // the master's flag goes up
    bool keepError = false;       // the master takes the sub-channel's error
    bool forward = false;         // the quit goes to the master's callback
    bool remove = false;          // the slot is emptied
    bool alreadyStopped = false;  // too late for a restore: nothing more
    bool restore = false;         // up to two restores, then the give-up rule
    uint32_t waitMs = 0;          // before the restore
};
QuitPlan PlanQuit(const QuitFacts& f);

}  // namespace multisource
