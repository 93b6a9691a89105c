/*
 * Measures elapsed time between two readings of the monotonic clock. Construction also takes a
 * start reading, and End leaves it in place, so repeated calls measure from the same start.
 */
#include "CElapsedTimeL.h"

#include <cstdint>
#include <new>

CElapsedTimeL::CElapsedTimeL() : start_{}, end_{}, elapsed_(0.0)
{
    clock_gettime(CLOCK_MONOTONIC, &start_);
    end_ = start_;
}

CElapsedTimeL::~CElapsedTimeL() = default;

void CElapsedTimeL::Start()
{
    clock_gettime(CLOCK_MONOTONIC, &start_);
}

double CElapsedTimeL::End()
{
    clock_gettime(CLOCK_MONOTONIC, &end_);
    int64_t ns = (static_cast<int64_t>(end_.tv_sec) - start_.tv_sec) * 1000000000 +
                 (end_.tv_nsec - start_.tv_nsec);
    // Drops the fraction: 1999 ns counts as 1 us.
    int64_t us = ns / 1000;
    elapsed_ = static_cast<double>(us) / 1e6;
    return elapsed_;
}

CElapsedTime* getCElapsedTime()
{
    return new (std::nothrow) CElapsedTimeL();
}
