// The two status texts of a status report: text 1 up to the first blank line
// ("\r\n\r\n"), text 2 the piece after it up to the next one, and text 2 only
// when text 1 is not empty.
#pragma once

#include <string>
#include <string_view>

class CStatusPost {
public:
    static void Split(std::string_view body, std::string& text1, std::string& text2);
};
