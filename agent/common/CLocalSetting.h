// The agent's local settings as parsed from its command line. Written on the
// main thread during start-up only; read afterwards from any thread.
#pragma once

#include <cstdint>

class CLocalSetting {
public:
    static constexpr int kDeployChars = 128;  // including the terminator

    int loglevel = 0;  // above 0: logging on; Init leaves it alone
    uint16_t a_port = 0;
    uint16_t s_port = 0;
    uint16_t r_port = 0;
    uint16_t v_port = 0;
    wchar_t deploy[kDeployChars] = {};
    bool auth_player = false;
    bool check_lib = false;

    // Every field but loglevel back to its default.
    void Init();
};
