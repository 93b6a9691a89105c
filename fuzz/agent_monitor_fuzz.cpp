// The monitor page on arbitrary status texts, program ids and capacities: it
// never writes past the capacity (a guard region follows it), always ends with
// the page tail and a zero, and every '<' it writes opens one of its own tags
// (status texts come out escaped). The status split of the page's refresh
// runs on the same bytes: two pieces of the text, neither holding a blank line.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "CMonitorPage.h"
#include "CMonitorPageWriter.h"
#include "CStatusPost.h"
#include "CStdStr.h"
#include "StreamMonitorMarkup.h"

namespace {

constexpr size_t kGuard = 64;
constexpr unsigned char kFill = 0xA5;

CStdStrW Wide(const uint8_t* data, size_t size)
{
    CStdStrA utf8(reinterpret_cast<const char*>(data), size);
    CStdStrW wide;
    FromUTF8W(&utf8, &wide);
    return wide;
}

bool OwnTag(std::string_view rest)
{
    static const char* const tags[] = {"<link ", "<html>", "<head>", "<meta ", "</head>", "<body ", "<br>",
                                       "<hr>",   "<h3>",   "</h3>",  "<table ", "</table>", "<tr ",  "</tr>",
                                       "<td>",   "<td ",   "</td>",  "<p>",     "</p>",     "</body>", "</html>"};
    for (const char* tag : tags)
        if (rest.starts_with(tag)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string text1, text2;
    CStatusPost::Split(raw, text1, text2);
    if (raw.find(text1) != 0 || text1.find("\r\n\r\n") != std::string::npos ||
        text2.find("\r\n\r\n") != std::string::npos || (text1.empty() && !text2.empty()) ||
        raw.find(text2) == std::string_view::npos)
        __builtin_trap();
    if (size < 6) return 0;
    unsigned int prgmid = 0;
    std::memcpy(&prgmid, data, sizeof prgmid);
    prgmid %= 4;  // small ids so the filter both matches and refuses
    const size_t capacity = CMonitorPageWriter::MinCapacity() - 2 + (size_t(data[4]) << 8 | data[5]) * 4;
    data += 6;
    size -= 6;
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t networkSize = split ? static_cast<size_t>(split - data) : size;
    const CStdStrW network = Wide(data, networkSize);
    const CStdStrW children = split ? Wide(split + 1, size - networkSize - 1) : CStdStrW();

    std::vector<unsigned char> buffer(capacity + kGuard, kFill);
    CMonitorPage::Input in;
    in.networkStatus = network;
    in.childStatus = children;
    in.styleSheetUrl = "http://127.0.0.1/list.css";
    in.prgmid = prgmid;
    in.updated = static_cast<time_t>(prgmid) * 86400;
    in.breakDown = gmtime_r;
    char* out = reinterpret_cast<char*>(buffer.data());
    const int n = CMonitorPage::Render(in, out, capacity);
    for (size_t i = capacity; i < buffer.size(); ++i)
        if (buffer[i] != kFill) __builtin_trap();
    if (capacity < CMonitorPageWriter::MinCapacity()) {
        if (n != -1 || out[0] != '\0') __builtin_trap();
        return 0;
    }
    if (n < 0 || static_cast<size_t>(n) >= capacity || out[n] != '\0' || std::strlen(out) != static_cast<size_t>(n))
        __builtin_trap();
    const std::string_view page(out, static_cast<size_t>(n));
    if (!page.ends_with(StreamMonitor::monTail)) __builtin_trap();
    for (size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1))
        if (!OwnTag(page.substr(at))) __builtin_trap();
    return 0;
}
