// The viewer's record file: one JSON object per line, "open", "unit",
// "sec" and "end" events, flushed at least once a second so a killed viewer
// leaves every line up to its last second whole. Written only from the
// viewer's loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace standin {

struct UnitRecord {
    int64_t seq = 0;
    bool video = true;
    bool key = false;
    int64_t mediaMs = 0;
    uint64_t genUs = 0;  // 0: the payload carried none readable
    uint64_t arrUs = 0;   // came into the engine's queue
    uint64_t playUs = 0;  // taken out of it (its due time, or its arrival when late)
    uint64_t bytes = 0;  // media record bytes
    bool ok = false;     // the payload's pattern check passed
};

struct SecondRecord {
    uint64_t tUs = 0;
    std::string parent;  // QRX_GetParentHost
    std::string childs;  // QRX_GetChildsStatusA
    uint32_t childLinks = 0;
    uint32_t upBw = 0;
    int64_t queueMs = 0;  // video media time the queue holds ahead of the reader
    uint64_t cpuTicks = 0;
    long clkTck = 0;
    uint64_t rssKb = 0;
    uint64_t rxBytes = 0, txBytes = 0, rxPackets = 0, txPackets = 0;
};

class CRecordFile {
public:
    CRecordFile() = default;
    ~CRecordFile();
    CRecordFile(const CRecordFile&) = delete;
    CRecordFile& operator=(const CRecordFile&) = delete;

    // Creates or empties the file (a symbolic link is refused); false with errno.
    bool Open(const std::string& path);
    bool IsOpen() const { return f_ != nullptr; }

    void Opened(uint64_t acquireUs, uint64_t openedUs, uint32_t result);
    void Unit(const UnitRecord& u);
    void Second(const SecondRecord& s);
    void End(uint64_t tUs, const char* reason);
    // False once any write failed.
    bool Good() const { return good_; }

    static std::string JsonText(const std::string& s);  // quoted and escaped

private:
    void Put(const std::string& line, bool flushNow);

    FILE* f_ = nullptr;
    bool good_ = true;
    std::chrono::steady_clock::time_point lastFlush_{};
};

// CLOCK_REALTIME in microseconds: every namespace of a swarm shares it.
uint64_t RealtimeUs();

}  // namespace standin
