// The settings text of a broadcast (key=value pairs separated by ';') as log
// lines may show it: the entry password ("PWD") is a secret, so its value is
// replaced before the text reaches the log.
#pragma once

#include <string>

class CMsgSettingsText {
public:
    // The text with the value of every PWD pair replaced by "***".
    static std::string Masked(const std::string& text);

    CMsgSettingsText() = delete;
};
