// ZVP media-data exports (zorvqrx_media.h): thin wrappers around
// TMediaExports. The ZVP side has no any-type peek, no byte limit, no
// clearing of the past and no try-lock time query; its ring queue ignores
// the time limit.
#include <atomic>

#include "CZVPChannelList.h"
#include "CZVPStreamData.h"
#include "core/channel/TMediaExports.h"
#include "zorvqrx/zorvqrx_media.h"

// Guards the cast in Short: a size change in just one of the two types stops the build. It
// compares sizes only, so fields must still be kept in the same order by hand in both.
static_assert(sizeof(_SHORT_MEDIA_DATA) == sizeof(ShortMediaData), "_SHORT_MEDIA_DATA layout");

namespace {

// One count for the whole process, not one per channel. It is atomic because calls on different
// threads can reach it through ZVPMedia::DelayCount.
std::atomic<uint32_t> s_delayCount{0};

// Binds TMediaExports to the ZVP channel type, registry and delay count. Both accessors return
// references to process-wide objects, so the exports below all work on the same ones.
struct ZVPMedia {
    using Generation = ZVPGeneration;
    using Channel = CZVPChannel;
    static constexpr const char* kLogFile = "ZVP_MediaData";
    static CZVPChannelList& Registry() { return CZVPChannelList::Instance(); }
    static std::atomic<uint32_t>& DelayCount() { return s_delayCount; }
};

using Media = TMediaExports<ZVPMedia>;

// Reinterprets the caller's record in place, without a copy: what the shared code writes lands in
// the caller's memory, and null stays null.
ShortMediaData* Short(_SHORT_MEDIA_DATA* p) { return reinterpret_cast<ShortMediaData*>(p); }

}  // namespace

uint32_t ZVP_SetMediaDataEx(void* handle, _ZVP_MEDIA_DATAEX* unit) { return Media::SetMediaDataEx(handle, unit); }
uint32_t ZVP_SetMediaData(void* handle, _SHORT_MEDIA_DATA* unit) { return Media::SetMediaData(handle, Short(unit)); }
// The multi forms add an index to the handle and pass on their own name; the single forms above do
// neither.
uint32_t ZVP_SetMultiMediaDataEx(void* handle, _ZVP_MEDIA_DATAEX* unit, int index)
{
    return Media::SetMultiMediaDataEx(handle, unit, index, __func__);
}
uint32_t ZVP_SetMultiMediaData(void* handle, _SHORT_MEDIA_DATA* unit, int index)
{
    return Media::SetMultiMediaData(handle, Short(unit), index, __func__);
}
uint32_t ZVP_GetMediaDataEx(void* handle, uint32_t type, _ZVP_MEDIA_DATAEX* out)
{
    return Media::GetMediaDataEx(handle, type, out, __func__);
}
uint32_t ZVP_GetMediaData(void* handle, uint32_t type, _SHORT_MEDIA_DATA* out)
{
    return Media::GetMediaData(handle, type, Short(out), __func__);
}
uint32_t ZVP_PeekMediaDataAttr(void* handle) { return Media::PeekMediaDataAttr(handle); }

// Copy and clone run the same shared routine; the last argument, false here and true in
// ZVP_CloneMediaDataEx, is all that separates them.
uint32_t ZVP_CopyMediaDataEx(_ZVP_MEDIA_DATAEX* src, _ZVP_MEDIA_DATAEX* dst)
{
    return Media::CopyMediaDataEx(src, dst, false);
}
uint32_t ZVP_CloneMediaDataEx(_ZVP_MEDIA_DATAEX* src, _ZVP_MEDIA_DATAEX* dst)
{
    return Media::CopyMediaDataEx(src, dst, true);
}
// Both record types are released through FreeRecord, chosen by pointer type; the short one
// therefore has to pass through Short first.
void ZVP_FreeMediaDataEx(_ZVP_MEDIA_DATAEX* unit) { Media::FreeRecord(unit); }
void ZVP_FreeMediaData(_SHORT_MEDIA_DATA* unit) { Media::FreeRecord(Short(unit)); }
void ZVP_SetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits) { Media::SetAttr(Short(unit), bits); }
void ZVP_ResetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits) { Media::ResetAttr(Short(unit), bits); }
void ZVP_SetMediaDataAttrEx(_ZVP_MEDIA_DATAEX* unit, uint32_t bits) { Media::SetAttr(unit, bits); }
bool ZVP_GetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits) { return Media::GetAttr(Short(unit), bits); }
bool ZVP_GetMediaDataAttrEx(_ZVP_MEDIA_DATAEX* unit, uint32_t bits) { return Media::GetAttr(unit, bits); }

_ZQMS_AMMediaType** ZVP_GetMediaType(void* handle, uint32_t* count) { return Media::GetMediaType(handle, count); }
// The unnamed second argument is ignored, so its value changes nothing. The same holds for
// ZVP_GetQueueCount and ZVP_GetQueueTimeGap.
uint32_t ZVP_SetQueueTimeLimit(void* handle, int, int seconds) { return Media::SetQueueTimeLimit(handle, seconds); }
uint32_t ZVP_GetQueueCount(void* handle, int, uint32_t type) { return Media::GetQueueCount(handle, type); }
int64_t ZVP_GetQueueTimeGap(void* handle, int, uint32_t type) { return Media::GetQueueTimeGap(handle, type); }
uint32_t ZVP_GetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* current, int64_t* last)
{
    return Media::GetTimeInfo(handle, type, first, current, last);
}
uint32_t ZVP_SetTimeBase(void* handle, int displacementMs) { return Media::SetTimeBase(handle, displacementMs); }
uint32_t ZVP_GetAveFPS(void* handle) { return Media::GetAveFPS(handle); }
// These four ignore their arguments and always answer 0, which says nothing about the queue: 0
// here does not mean it holds data. ZVP_GetQueueCount is the call that asks the channel.
uint32_t ZVP_IsQueueEmpty(void*) { return 0; }
uint32_t ZVP_GetQueueSize(void*) { return 0; }
uint32_t ZVP_SetQueueSize(void*, int) { return 0; }
// Stays 0 even after ZVP_SetQueueTimeLimit was given another value.
uint32_t ZVP_GetQueueTimeLimit(void*) { return 0; }

uint32_t ZVP_GetBroadcastQueuingTime(void* handle, uint32_t type)
{
    return Media::GetBroadcastQueuingTime(handle, type, __func__);
}
// Acts on the broadcast queue picked by index, and unlike ZVP_SetQueueSize it does reach the
// shared code.
uint32_t ZVP_SetBroadcastQueueSize(void* handle, int index, int size)
{
    return Media::SetBroadcastQueueSize(handle, index, size);
}
int ZVP_GetBroadcastQueueSize(void* handle, int index) { return Media::GetBroadcastQueueSize(handle, index); }
