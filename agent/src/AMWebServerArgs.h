// The argument vector the local server is started with: {"dummy", "-p",
// port as unsigned decimal} followed by null entries.
#pragma once

#include <cstdint>

class AMWebServerArgs {
public:
    static constexpr int kCount = 3;

    explicit AMWebServerArgs(uint16_t port);
    AMWebServerArgs(const AMWebServerArgs&) = delete;
    AMWebServerArgs& operator=(const AMWebServerArgs&) = delete;

    char** Vector() { return argv_; }

private:
    char program_[8] = "dummy";
    char option_[4] = "-p";
    char port_[8] = {};
    char* argv_[8] = {};
};
