// Bounded writer of the monitor page into a caller's buffer. Every piece goes
// in whole or not at all; once a piece does not fit, the writer stops taking
// pieces. Room for the closing is held back from the start, so Finish can
// always close an open row and table, say that the page was cut, write the
// tail and the terminating zero without passing the capacity.
#pragma once

#include <cstddef>
#include <string_view>

#include "CMoxByteWriter.h"

class CMonitorPageWriter {
public:
    CMonitorPageWriter(char* out, size_t capacity);

    // The smallest capacity that holds a page at all (the closing pieces).
    static size_t MinCapacity();

    bool Stopped() const { return !body_.ok(); }
    // Some status was left out (a cap was reached): Finish says so.
    void MarkCut() { cut_ = true; }

    void Put(std::string_view piece);
    void PutFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A piece with one "%s", replaced by the text with its markup escaped.
    void PutText(std::string_view piece, std::string_view utf8);
    void PutText(std::string_view piece, std::wstring_view text);

    void BeginTable();
    void EndTable();
    void BeginRow(std::string_view piece);
    void EndRow();

    // Closes the page (tail and zero) and returns its length without the
    // zero; -1, with an empty text when there is room for one, when the
    // capacity is below MinCapacity.
    int Finish();

private:
    void Stop();

    char* out_;
    size_t capacity_;
    CMoxByteWriter body_;
    bool inTable_ = false;
    bool inRow_ = false;
    bool cut_ = false;
};
