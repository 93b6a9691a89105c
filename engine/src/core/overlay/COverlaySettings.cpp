/*
 * Each getter reads its engine setting anew and narrows the 64-bit count to int.
 */
#include "core/overlay/COverlaySettings.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/services/CEngineSettings.h"

namespace {

// Clamped before the cast, so a count above INT_MAX cannot turn negative.
int AsInt(uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, INT_MAX)); }

}  // namespace

int COverlaySettings::OpenCandidateWaitPasses()
{
    return AsInt(CEngineSettings::GetCount(EEngineSetting::OpenCandidateWaitMs, 0));
}

int COverlaySettings::ServerNoticeDivisor()
{
    return AsInt(CEngineSettings::GetCount(EEngineSetting::ServerNoticeDivisor, 1));
}
