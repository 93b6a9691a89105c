// The machine's CPU and memory usage in percent (0 to 100, 0 meaning no
// load), for the children's information answers (UCPU, UMEM), the candidate
// qualification against QRX_CHECK_USER_CPU / QRX_CHECK_USER_MEMORY and the
// overlay manager's veto on switching. CheckResource measures from the proc
// file system: CPU usage over the time since the previous measure (the
// first one since construction), memory in use as the part of the total
// that is not available. The getters answer the last measure: 0 before the
// first one, and a value that could not be read stays 0.
//
// The generations' process-wide holders are CQRXResourceInfo and
// CZVPResourceInfo; a test makes its own over a directory of its own.
//
// Thread safety: CheckResource runs on the system-usage task's thread (it
// takes the holder's lock for the previous CPU sample); the getters read
// atomics from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CResourceInfo {
public:
    // procRoot: the directory holding "stat" and "meminfo" ("/proc").
    explicit CResourceInfo(std::string procRoot = "/proc");
    CResourceInfo(const CResourceInfo&) = delete;
    CResourceInfo& operator=(const CResourceInfo&) = delete;

    void CheckResource();
    int GetCPUUsage() const { return cpu_.load(std::memory_order_relaxed); }
    int GetMemUsage() const { return mem_.load(std::memory_order_relaxed); }

private:
    struct CpuSample {
        uint64_t busy = 0;
        uint64_t total = 0;
        bool valid = false;
    };
    CpuSample ReadCpu() const;
    int ReadMem() const;

    const std::string root_;
    std::mutex lock_;  // prev_
    CpuSample prev_;
    std::atomic<int> cpu_{0};
    std::atomic<int> mem_{0};
};
