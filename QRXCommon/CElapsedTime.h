// Stopwatch interface; getCElapsedTime() makes one (the caller deletes it).
#pragma once

#include "MoxExport.h"

class MOX_API CElapsedTime {
public:
    virtual ~CElapsedTime() {}
    // Records the start.
    virtual void Start() = 0;
    // Records the end; returns the seconds since Start, microsecond resolution.
    virtual double End() = 0;
};

MOX_C_API CElapsedTime* getCElapsedTime();
