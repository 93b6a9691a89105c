// Parser of the agent's command-line parameter texts: "key=value" pieces joined
// by "&", read up to the first empty piece. Keys match the start of a piece
// exactly (case counts); numbers read as wcstol base 10, ports keep the low 16
// bits. A deploy value holding "=" is refused (it is passed on inside the
// streaming helper's own parameter text).
#pragma once

#include <cstddef>

#include "CLocalSetting.h"

class CAgentParam : public CLocalSetting {
public:
    CAgentParam() { Init(); }

    // The process-wide parameters; first called by start-up on the main thread.
    static CAgentParam* Instance();

    // 0 when the text was read, -1 for a null text. reset: Init first.
    int ParseParam(const wchar_t* text, bool reset);

private:
    void ApplyPiece(const wchar_t* piece, size_t length);
    void SetDeploy(const wchar_t* value, size_t length);
};
