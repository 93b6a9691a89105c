// What the stand-in reads about itself for its per-second record: CPU time
// and resident memory from /proc/self, and the byte counters of its network
// interface from /sys/class/net (inside a network namespace, as
// `ip netns exec` mounts it, that is the namespace's own). Every read is of
// a bounded line; a value that cannot be read is reported as absent.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// utime + stime of /proc/self/stat, in clock ticks.
bool ReadCpuTicks(uint64_t* ticks);
// VmRSS of /proc/self/status, in KiB.
bool ReadRssKb(uint64_t* kb);
// The first interface other than "lo" under /sys/class/net (by name), or "".
std::string FirstInterface();
// Byte and packet counters of that interface (frames: headers included).
struct InterfaceCounters {
    uint64_t rxBytes = 0, txBytes = 0, rxPackets = 0, txPackets = 0;
};
bool ReadInterfaceCounters(const std::string& name, InterfaceCounters* c);
// The threads of this process; -1 when unknown.
int ThreadCount();

}  // namespace standin
