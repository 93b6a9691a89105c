// Stopwatch on the monotonic clock, so a change of the system time does not
// distort a measurement.
#pragma once

#include <ctime>

#include "CElapsedTime.h"

class CElapsedTimeL : public CElapsedTime {
public:
    CElapsedTimeL();
    ~CElapsedTimeL() override;

    void Start() override;
    double End() override;

private:
    timespec start_;
    timespec end_;
    double elapsed_;
};
