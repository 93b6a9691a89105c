/*
 * Turns two proc files into percentages that other threads can read without a lock. CheckResource
 * takes a CPU sample, compares it with the one kept from the previous call and stores the result,
 * then does the same for memory, which needs no earlier sample. The CPU counters are running
 * totals, so a single sample says nothing and the difference of two is what counts.
 */
#include "core/services/CResourceInfo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// unique_ptr calls its deleter for non-null pointers only, so a failed fopen does not reach
// fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The "e" in the mode sets close-on-exec, which keeps the descriptor out of programs started
// meanwhile.
File Open(const std::string& path) { return File(std::fopen(path.c_str(), "re")); }

// Rounds down: 999 of 1000 gives 99.
int Percent(uint64_t part, uint64_t whole)
{
    if (whole == 0) return 0;
    if (part >= whole) return 100;
    return static_cast<int>(part * 100 / whole);
}

}  // namespace

// root_ is declared before prev_ and so is initialized first; ReadCpu relies on that to build its
// path.
CResourceInfo::CResourceInfo(std::string procRoot) : root_(std::move(procRoot)), prev_(ReadCpu()) {}

void CResourceInfo::CheckResource()
{
    // The file is read before the lock is taken. From busy 100 of 400 to busy 150 of 600 the
    // result is 50 of 200, or 25.
    const CpuSample now = ReadCpu();
    {
        std::lock_guard<std::mutex> g(lock_);
        int cpu = 0;
        // Counters that went back (a fresh file, a wrap) give no measure.
        if (now.valid && prev_.valid && now.total > prev_.total && now.busy >= prev_.busy)
            cpu = Percent(now.busy - prev_.busy, now.total - prev_.total);
        // Counters that went back still become the new baseline, while a failed read keeps the old
        // one, so the next measure spans the longer time.
        if (now.valid) prev_ = now;
        cpu_.store(cpu, std::memory_order_relaxed);
    }
    mem_.store(ReadMem(), std::memory_order_relaxed);
}

// The first line of stat: "cpu user nice system idle iowait irq softirq
// steal ..."; idle and iowait are the time not busy.
CResourceInfo::CpuSample CResourceInfo::ReadCpu() const
{
    CpuSample s;
    File f = Open(root_ + "/stat");
    if (!f) return s;
    char line[512];
    // The blank after "cpu" keeps per-core lines such as "cpu0" from matching.
    if (std::fgets(line, sizeof(line), f.get()) == nullptr || std::strncmp(line, "cpu ", 4) != 0) return s;
    uint64_t v[8] = {};
    const int n = std::sscanf(line + 4, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64
                                        " %" SCNu64 " %" SCNu64,
                              &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    if (n < 4) return s;
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += v[i];
    // "cpu 10 0 20 60 10" gives total 100, idle 70 and busy 30.
    const uint64_t idle = v[3] + (n > 4 ? v[4] : 0);
    s.total = total;
    s.busy = total - idle;
    s.valid = true;
    return s;
}

// meminfo: MemTotal and MemAvailable in kB.
int CResourceInfo::ReadMem() const
{
    File f = Open(root_ + "/meminfo");
    if (!f) return 0;
    uint64_t total = 0, avail = 0;
    bool haveTotal = false, haveAvail = false;
    char line[256];
    while (std::fgets(line, sizeof(line), f.get()) != nullptr && !(haveTotal && haveAvail)) {
        uint64_t kb = 0;
        if (std::sscanf(line, "MemTotal: %" SCNu64, &kb) == 1) {
            total = kb;
            haveTotal = true;
        } else if (std::sscanf(line, "MemAvailable: %" SCNu64, &kb) == 1) {
            avail = kb;
            haveAvail = true;
        }
    }
    // An avail above total would make the unsigned subtraction wrap.
    if (!haveTotal || !haveAvail || avail > total) return 0;
    return Percent(total - avail, total);
}
