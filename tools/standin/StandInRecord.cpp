/*
 * Turns a run's events into JSON lines: each event method builds one complete line and hands it to
 * Put, which writes, decides on flushing and latches errors. Until Open has succeeded, Put drops
 * lines without marking an error, so callers may log events with no file open.
 */
#include "StandInRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

namespace standin {

uint64_t RealtimeUs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

CRecordFile::~CRecordFile()
{
    if (f_ != nullptr) std::fclose(f_);
}

bool CRecordFile::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    // On success the stream owns the descriptor and fclose releases both; on failure the
    // descriptor is still separate and has to be closed by hand.
    f_ = fdopen(fd, "w");
    if (f_ == nullptr) {
        ::close(fd);
        return false;
    }
    lastFlush_ = std::chrono::steady_clock::now();
    return true;
}

std::string CRecordFile::JsonText(const std::string& s)
{
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            // Bytes above ASCII are escaped one by one too: the line stays
            // valid JSON whatever the engine's text holds.
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void CRecordFile::Put(const std::string& line, bool flushNow)
{
    if (f_ == nullptr) return;
    if (std::fputs(line.c_str(), f_) < 0) good_ = false;
    const auto now = std::chrono::steady_clock::now();
    // The age is tested only when a line is put, with no timer behind it: a buffered line waits
    // for the next Put. The steady clock keeps wall-time changes out of the interval.
    if (flushNow || now - lastFlush_ >= std::chrono::seconds(1)) {
        // fputs often only fills the buffer, so a full disk may first show here.
        if (std::fflush(f_) != 0) good_ = false;
        lastFlush_ = now;
    }
}

void CRecordFile::Opened(uint64_t acquireUs, uint64_t openedUs, uint32_t result)
{
    Put("{\"ev\":\"open\",\"acquire_us\":" + std::to_string(acquireUs) + ",\"opened_us\":" + std::to_string(openedUs) +
            ",\"result\":" + std::to_string(result) + "}\n",
        true);
}

void CRecordFile::Unit(const UnitRecord& u)
{
    // Not flushed at once, as units come many times a second; mt is in milliseconds, while the
    // fields ending in _us are in microseconds.
    Put("{\"ev\":\"unit\",\"seq\":" + std::to_string(u.seq) + ",\"type\":\"" + (u.video ? "v" : "a") +
            "\",\"key\":" + (u.key ? "1" : "0") + ",\"mt\":" + std::to_string(u.mediaMs) +
            ",\"gen_us\":" + std::to_string(u.genUs) + ",\"arr_us\":" + std::to_string(u.arrUs) + ",\"play_us\":" + std::to_string(u.playUs) +
            ",\"bytes\":" + std::to_string(u.bytes) + ",\"ok\":" + (u.ok ? "1" : "0") + "}\n",
        false);
}

void CRecordFile::Second(const SecondRecord& s)
{
    // The parent and childs texts come from the engine and may hold quotes or control bytes, so
    // they pass through JsonText.
    Put("{\"ev\":\"sec\",\"t_us\":" + std::to_string(s.tUs) + ",\"parent\":" + JsonText(s.parent) +
            ",\"childs\":" + JsonText(s.childs) + ",\"child_links\":" + std::to_string(s.childLinks) +
            ",\"upbw\":" + std::to_string(s.upBw) + ",\"queue_ms\":" + std::to_string(s.queueMs) + ",\"cpu_ticks\":" + std::to_string(s.cpuTicks) +
            ",\"clk_tck\":" + std::to_string(s.clkTck) + ",\"rss_kb\":" + std::to_string(s.rssKb) +
            ",\"rx_bytes\":" + std::to_string(s.rxBytes) + ",\"tx_bytes\":" + std::to_string(s.txBytes) +
            ",\"rx_packets\":" + std::to_string(s.rxPackets) + ",\"tx_packets\":" + std::to_string(s.txPackets) + "}\n",
        true);
}

void CRecordFile::End(uint64_t tUs, const char* reason)
{
    // The reason goes in unescaped, so it must hold no quote, backslash or control character, as
    // with the literals "release" and "seconds".
    Put("{\"ev\":\"end\",\"t_us\":" + std::to_string(tUs) + ",\"reason\":\"" + reason + "\"}\n", true);
}

}  // namespace standin
