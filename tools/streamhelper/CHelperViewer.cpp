/*
 * Runs one worker thread that joins a channel, drains its media units and periodically passes a
 * status text to a callback. Start launches the thread, which sets up the engine, opens the
 * channel and loops until Stop raises the atomic flag and joins it. Engine calls and the poster
 * all run on that worker, so the handle needs no lock. The poster must not call Stop, since the
 * thread would then be joining itself.
 */
#include "CHelperViewer.h"

#include <zorvqrx/zorvqrx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kNetworkChars = 8192;
constexpr uint32_t kChildsBytes = 64 * 1024;
constexpr int kIdleMs = 5;

std::wstring Widen(const std::string& s)
{
    // Each byte becomes one wide character with no decoding, so the host name has to be ASCII.
    return std::wstring(s.begin(), s.end());
}

// The engine's texts are ASCII apart from names it never puts there; any
// other character becomes '?' rather than a broken byte sequence.
std::string Narrow(const wchar_t* text)
{
    std::string s;
    for (const wchar_t* p = text; *p != 0; ++p) s += (*p > 0 && *p < 0x80) ? static_cast<char>(*p) : '?';
    return s;
}

// Events change nothing here: the status texts say what the helper shows.
int OnEvent(void*, void*, unsigned short, void*)
{
    return 0;
}

}  // namespace

bool CHelperViewer::Parse(const std::string& text, Target* target)
{
    // Splitting from the right lets the host contain colons: "::1:8000:12" gives host "::1", port
    // 8000 and channel 12.
    const size_t last = text.rfind(':');
    // With the only colon at index 0, last - 1 would wrap around and search the whole string
    // again.
    const size_t middle = last == std::string::npos || last == 0 ? std::string::npos : text.rfind(':', last - 1);
    if (middle == std::string::npos || middle == 0) return false;
    char* end = nullptr;
    const std::string port = text.substr(middle + 1, last - middle - 1);
    const unsigned long portValue = strtoul(port.c_str(), &end, 10);
    // An empty string also leaves end on the terminator, hence the separate check; "80x" stops at
    // the x and is refused.
    if (port.empty() || *end != '\0' || portValue == 0 || portValue > 65535) return false;
    const std::string channel = text.substr(last + 1);
    const long long channelValue = strtoll(channel.c_str(), &end, 10);
    if (channel.empty() || *end != '\0' || channelValue <= 0) return false;
    // The target is written only after every check has passed, so a failed parse leaves it
    // untouched.
    target->host = text.substr(0, middle);
    target->port = static_cast<uint16_t>(portValue);
    target->channel = channelValue;
    return true;
}

CHelperViewer::CHelperViewer(const Target& target, long periodMs, Poster poster)
    : target_(target), periodMs_(periodMs > 0 ? periodMs : 1000), poster_(std::move(poster))
{
}

CHelperViewer::~CHelperViewer()
{
    Stop();
}

void CHelperViewer::Start()
{
    // A worker that ended early because the open failed is still joinable, so a new Start has no
    // effect until Stop has joined it.
    if (worker_.joinable()) return;
    stop_ = false;
    worker_ = std::thread([this] { Run(); });
}

void CHelperViewer::Stop()
{
    stop_ = true;
    if (worker_.joinable()) worker_.join();
}

std::string CHelperViewer::StatusBody(void* handle) const
{
    // The buffer starts zeroed because the call's result is ignored; if nothing is written, the
    // text is simply empty.
    std::vector<wchar_t> network(kNetworkChars, 0);
    (void)QRX_GetNetworkStatus(handle, network.data(), kNetworkChars);
    network.back() = 0;
    std::vector<char> childs(kChildsBytes, 0);
    (void)QRX_GetChildsStatusA(childs.data(), kChildsBytes);
    childs.back() = 0;
    // The children's text ends each channel's line with "\r\n"; a blank line
    // inside the body would cut it short.
    std::string children = childs.data();
    while (!children.empty() && (children.back() == '\n' || children.back() == '\r')) children.pop_back();
    // The engine's line names no channel; the monitor page files it under one.
    return "prgmid=" + std::to_string(target_.channel) + "&" + Narrow(network.data()) + "\r\n\r\n" + children;
}

void CHelperViewer::Run()
{
    (void)QRX_InitializeEx(0, nullptr, 0, false);
    const std::wstring host = Widen(target_.host);
    QRX_SetRedirServerName(host.c_str());
    QRX_SetRedirServerDefaultPort(target_.port);
    QRX_SetMediaServerDefaultPort(target_.port);
    QRX_SetAPIServerName(host.c_str());
    QRX_SetLogServerName(host.c_str());
    QRX_SetSnapShotServerName(host.c_str());
    uint32_t err = 0;
    void* handle =
        QRX_AcquireChannel_V2(host.c_str(), nullptr, target_.port, target_.channel, L"", 0, nullptr, &OnEvent, &err,
                              nullptr);
    if (handle == nullptr) {
        fprintf(stderr, "streamhelper: cannot view channel %lld: 0x%08X\n", static_cast<long long>(target_.channel),
                err);
        QRX_Finalize();
        return;
    }
    auto nextPost = std::chrono::steady_clock::now();
    while (!stop_) {
        if (std::chrono::steady_clock::now() >= nextPost) {
            // Stepping from the due time rather than from now avoids drift. After a poster call of
            // 2500 ms with a 1000 ms period, the two missed posts follow on the next passes.
            nextPost += std::chrono::milliseconds(periodMs_);
            poster_(StatusBody(handle));
        }
        _QRX_MEDIA_DATAEX unit;
        memset(&unit, 0, sizeof unit);
        // Zero means a unit was delivered; it is freed and the loop retries at once, so the idle
        // sleep happens only when nothing was delivered.
        if (QRX_GetMediaDataEx(handle, ZORVQRX_MEDIA_ANY, &unit) == 0) {
            QRX_FreeMediaDataEx(&unit);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
    }
    (void)QRX_ReleaseChannel(handle);
    QRX_Finalize();
}
