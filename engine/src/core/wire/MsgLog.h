// Log lines of the shared codec templates carry the generation's file name
// (CQRXMsg, CZVPStreamData, ...) and the writer's or reader's own name rather
// than the template's.
#pragma once

#include "CMoxLog.h"

#define MSG_LOGA(level, file, func, fmt, ...)                                                 \
    do {                                                                                      \
        if (g_pLog->isEnabled(level))                                                         \
            g_pLog->logOutA((level), (file), (func), __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
