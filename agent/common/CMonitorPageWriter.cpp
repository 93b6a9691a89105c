/*
 * Splits the caller's buffer into a body area and a held-back end part. The Put methods fill the
 * body, and the Begin and End methods also note which markup is open; Stop makes the body cursor
 * refuse further pieces. Finish, called once at the end, uses those notes to write the closing
 * markup into the held-back part.
 */
#include "CMonitorPageWriter.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "CStdStr.h"
#include "StreamMonitorMarkup.h"

namespace {

using namespace StreamMonitor;

constexpr std::string_view kRowEnd = monCellEnd;
constexpr std::string_view kTableEnd = monTableEnd;
constexpr std::string_view kCut = monCutNote;
constexpr std::string_view kTail = monTail;
// Counts the worst case, an open row inside an open table on a cut page, plus one for the zero. If
// this came to 100, a 300-byte buffer would give the body 200.
constexpr size_t kClosingRoom = kRowEnd.size() + kTableEnd.size() + kCut.size() + kTail.size() + 1;

// Longest formatted piece the page uses (numbers only).
constexpr size_t kFormatRoom = 256;

// Must agree with Escape character by character, because PutText reserves this many bytes and
// Escape writes without a bound. For a&b it is 1 + 5 + 1 = 7.
size_t EscapedSize(std::string_view text)
{
    size_t n = 0;
    for (char c : text) {
        switch (c) {
        case '&': n += 5; break;
        case '<':
        case '>': n += 4; break;
        case '"': n += 6; break;
        case '\'': n += 5; break;
        case '\0': break;
        default: n += 1;
        }
    }
    return n;
}

char* Escape(std::string_view text, char* dst)
{
    for (char c : text) {
        const char* entity = nullptr;
        switch (c) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        case '\0': continue;  // would end the page for readers of C text
        default: *dst++ = c; continue;
        }
        for (; *entity; ++entity) *dst++ = *entity;
    }
    return dst;
}

size_t Usable(char* out, size_t capacity)
{
    if (out == nullptr) return 0;
    // The length goes back as an int.
    return capacity > size_t(INT_MAX) ? size_t(INT_MAX) : capacity;
}

}  // namespace

CMonitorPageWriter::CMonitorPageWriter(char* out, size_t capacity)
    : out_(out),
      capacity_(Usable(out, capacity)),
      body_(out, capacity_ >= kClosingRoom ? capacity_ - kClosingRoom : 0)
{
    if (capacity_ < kClosingRoom) Stop();
}

size_t CMonitorPageWriter::MinCapacity()
{
    return kClosingRoom;
}

void CMonitorPageWriter::Put(std::string_view piece)
{
    body_.PutBytes(piece.data(), piece.size());
}

void CMonitorPageWriter::PutFormat(const char* format, ...)
{
    if (Stopped()) return;
    char buffer[kFormatRoom];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so 256 or more means the text was cut off; the
    // piece is then refused whole.
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) {
        Stop();
        return;
    }
    Put(std::string_view(buffer, static_cast<size_t>(n)));
}

void CMonitorPageWriter::PutText(std::string_view piece, std::string_view utf8)
{
    if (Stopped()) return;
    // Without a %s, before is the whole piece and the text follows it.
    const size_t at = piece.find("%s");
    const std::string_view before = piece.substr(0, at);
    const std::string_view after = at == std::string_view::npos ? std::string_view() : piece.substr(at + 2);
    const size_t escaped = EscapedSize(utf8);
    // Tested before the sum below, which therefore cannot wrap on a huge text.
    if (escaped > body_.room()) {
        Stop();
        return;
    }
    char* dst = reinterpret_cast<char*>(body_.reserve(before.size() + escaped + after.size()));
    if (dst == nullptr) return;
    dst += before.copy(dst, before.size());
    dst = Escape(utf8, dst);
    after.copy(dst, after.size());
}

void CMonitorPageWriter::PutText(std::string_view piece, std::wstring_view text)
{
    if (Stopped()) return;
    CStdStrA utf8;
    ToUTF8(text.data(), text.size(), &utf8);
    PutText(piece, std::string_view(utf8));
}

void CMonitorPageWriter::BeginTable()
{
    Put(monTableStart);
    // The flag follows only a piece that went in; setting it after a refused one would make Finish
    // close a table that was never opened.
    if (!Stopped()) inTable_ = true;
}

void CMonitorPageWriter::EndTable()
{
    Put(monTableEnd);
    if (!Stopped()) inTable_ = false;
}

void CMonitorPageWriter::BeginRow(std::string_view piece)
{
    Put(piece);
    if (!Stopped()) inRow_ = true;
}

void CMonitorPageWriter::EndRow()
{
    Put(monCellEnd);
    // If the end did not fit, the row stays marked open and Finish closes it.
    if (!Stopped()) inRow_ = false;
}

void CMonitorPageWriter::Stop()
{
    // A claim past the room makes the cursor refuse everything after it.
    body_.reserve(body_.room() + 1);
}

int CMonitorPageWriter::Finish()
{
    if (capacity_ < kClosingRoom) {
        if (capacity_ > 0) out_[0] = '\0';
        return -1;
    }
    const size_t used = body_.size();
    CMoxByteWriter closing(out_ + used, capacity_ - used);
    if (Stopped() || cut_) {
        if (inRow_) closing.PutBytes(kRowEnd.data(), kRowEnd.size());
        if (inTable_) closing.PutBytes(kTableEnd.data(), kTableEnd.size());
        closing.PutBytes(kCut.data(), kCut.size());
    }
    closing.PutBytes(kTail.data(), kTail.size());
    closing.PutU8(0);
    // The closing size includes the zero: 200 body bytes and 41 closing bytes return 240.
    return static_cast<int>(used + closing.size() - 1);
}
