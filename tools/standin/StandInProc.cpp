/*
 * Reads figures about the running process and a network interface from /proc and /sys, opening the
 * source afresh on each call and keeping no state in between. Single-line files go through
 * FirstLine, with ReadNumber parsing on top of it, while labelled lines of the status file go
 * through StatusField. Failure shows as false, an empty string or -1.
 */
#include "StandInProc.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace standin {

namespace {

// The first line of a file, at most 4 KiB; false when it cannot be read.
bool FirstLine(const std::string& path, std::string* out)
{
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char buf[4096];
    // An empty file gives no line and counts as unreadable; out is then left alone.
    const bool ok = std::fgets(buf, sizeof(buf), f) != nullptr;
    std::fclose(f);
    if (ok) *out = buf;
    return ok;
}

// The number after "key" in the first line of /proc/self/status that starts with it.
bool StatusField(const char* key, long long* value)
{
    FILE* f = std::fopen("/proc/self/status", "re");
    if (f == nullptr) return false;
    char line[256];
    bool found = false;
    const size_t n = std::strlen(key);
    while (!found && std::fgets(line, sizeof(line), f) != nullptr) {
        // A prefix match, so callers include the colon in the key; strtoll then skips the blanks
        // and stops before a unit such as kB.
        if (std::strncmp(line, key, n) == 0) {
            *value = std::strtoll(line + n, nullptr, 10);
            found = true;
        }
    }
    std::fclose(f);
    return found;
}

bool ReadNumber(const std::string& path, uint64_t* v)
{
    std::string line;
    if (!FirstLine(path, &line)) return false;
    char* end = nullptr;
    *v = std::strtoull(line.c_str(), &end, 10);
    // No digits consumed means no number; the newline after the digits is accepted.
    return end != line.c_str();
}

}  // namespace

bool ReadCpuTicks(uint64_t* ticks)
{
    std::string line;
    if (!FirstLine("/proc/self/stat", &line)) return false;
    // The command name may hold spaces and ')': fields count from the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    const char* p = line.c_str() + close + 1;
    // After ')' come field 3 (state) ... field 14 (utime), field 15 (stime).
    uint64_t utime = 0, stime = 0;
    for (int field = 3; field <= 15; ++field) {
        while (*p == ' ') ++p;
        // A line that ends before field 15 fails here, before ticks is written.
        if (*p == '\0' || *p == '\n') return false;
        char* end = nullptr;
        // The state letter parses as 0 without moving end, so the loop steps to the next field by
        // blanks and not by end.
        const unsigned long long v = std::strtoull(p, &end, 10);
        if (field == 14) utime = v;
        if (field == 15) stime = v;
        while (*p != ' ' && *p != '\0' && *p != '\n') ++p;
    }
    *ticks = utime + stime;
    return true;
}

bool ReadRssKb(uint64_t* kb)
{
    long long v = 0;
    if (!StatusField("VmRSS:", &v) || v < 0) return false;
    *kb = static_cast<uint64_t>(v);
    return true;
}

std::string FirstInterface()
{
    DIR* d = opendir("/sys/class/net");
    if (d == nullptr) return "";
    std::string best;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == "lo") continue;
        // Directory order is unspecified, so the smallest name is kept to make the choice
        // repeatable; the comparison is by character, which puts eth10 before eth2.
        if (best.empty() || name < best) best = name;
    }
    closedir(d);
    return best;
}

bool ReadInterfaceCounters(const std::string& name, InterfaceCounters* c)
{
    // The name becomes one path component, so a slash is refused, as is the empty name
    // FirstInterface returns when it finds nothing.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    const std::string base = "/sys/class/net/" + name + "/statistics/";
    // Reading stops at the first failure, so on false some counters may already be filled: use
    // them only on true.
    return ReadNumber(base + "rx_bytes", &c->rxBytes) && ReadNumber(base + "tx_bytes", &c->txBytes) &&
           ReadNumber(base + "rx_packets", &c->rxPackets) && ReadNumber(base + "tx_packets", &c->txPackets);
}

int ThreadCount()
{
    long long n = -1;
    return StatusField("Threads:", &n) ? static_cast<int>(n) : -1;
}

}  // namespace standin
