// The peer-to-peer monitor page, rendered from the two status texts alone:
// no controller, no clock, no service is read here, so a test can give any
// input and compare the whole page.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

class CMonitorPage {
public:
    struct Input {
        std::wstring_view networkStatus;  // status text 1
        std::wstring_view childStatus;    // status text 2
        time_t updated = 0;               // seconds since the epoch; 0: never
        std::string_view styleSheetUrl;
        unsigned int prgmid = 0;          // 0: every program
        // Breaks the update time down for "Last update at"; local time unless
        // a caller wants a fixed zone.
        struct tm* (*breakDown)(const time_t*, struct tm*) = localtime_r;
    };

    // Writes the page, NUL-terminated, into out without passing capacity
    // (the zero included). Returns its length without the zero, or -1 when
    // capacity is below the closing pieces (out then holds "" if it can).
    static int Render(const Input& in, char* out, size_t capacity);
};
