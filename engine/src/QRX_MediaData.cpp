// QRX media-data exports (zorvqrx_media.h): thin wrappers around
// TMediaExports.
#include <atomic>

#include "CQRXChannelList.h"
#include "CQRXStreamData.h"
#include "core/channel/TMediaExports.h"
#include "zorvqrx/zorvqrx_media.h"

// Short() below reinterprets one type as the other, so a size mismatch has to stop the build. Only
// the sizes are compared: a reordering of members that keeps the size would still compile.
static_assert(sizeof(_SHORT_MEDIA_DATA) == sizeof(ShortMediaData), "_SHORT_MEDIA_DATA layout");

namespace {

// One counter for the process, shared by all channels. It is atomic because exports may run on
// several threads at once.
std::atomic<uint32_t> s_delayCount{0};

// Gives TMediaExports its QRX parts: generation, channel type, log file name, registry and delay
// counter. DelayCount returns a reference, so the template changes the counter above and not a
// copy.
struct QRXMedia {
    using Generation = QRXGeneration;
    using Channel = CQRXChannel;
    static constexpr const char* kLogFile = "QRX_MediaData";
    static CQRXChannelList& Registry() { return CQRXChannelList::Instance(); }
    static std::atomic<uint32_t>& DelayCount() { return s_delayCount; }
};

using Media = TMediaExports<QRXMedia>;

// Changes only the pointer's type. Nothing is copied, so what the template writes lands in the
// caller's own record, and a null pointer stays null.
ShortMediaData* Short(_SHORT_MEDIA_DATA* p) { return reinterpret_cast<ShortMediaData*>(p); }

}  // namespace

// The Ex record is passed as it is, while the short record in the next export first goes through
// Short(). This split runs through the whole file.
uint32_t QRX_SetMediaDataEx(void* handle, _QRX_MEDIA_DATAEX* unit) { return Media::SetMediaDataEx(handle, unit); }
uint32_t QRX_SetMediaData(void* handle, _SHORT_MEDIA_DATA* unit) { return Media::SetMediaData(handle, Short(unit)); }
// Adds an index to the single-channel form and also hands on the export's name.
uint32_t QRX_SetMultiMediaDataEx(void* handle, _QRX_MEDIA_DATAEX* unit, int index)
{
    return Media::SetMultiMediaDataEx(handle, unit, index, __func__);
}
uint32_t QRX_SetMultiMediaData(void* handle, _SHORT_MEDIA_DATA* unit, int index)
{
    return Media::SetMultiMediaData(handle, Short(unit), index, __func__);
}
// QRX_PeekMediaDataEx takes the same arguments but reaches a different template method and passes
// no export name.
uint32_t QRX_GetMediaDataEx(void* handle, uint32_t type, _QRX_MEDIA_DATAEX* out)
{
    return Media::GetMediaDataEx(handle, type, out, __func__);
}
uint32_t QRX_GetMediaData(void* handle, uint32_t type, _SHORT_MEDIA_DATA* out)
{
    return Media::GetMediaData(handle, type, Short(out), __func__);
}
uint32_t QRX_PeekMediaDataEx(void* handle, uint32_t type, _QRX_MEDIA_DATAEX* out)
{
    return Media::PeekMediaDataEx(handle, type, out);
}
uint32_t QRX_PeekMediaDataAttr(void* handle) { return Media::PeekMediaDataAttr(handle); }

// Copy and clone share one template method. The last argument is the only difference: false here,
// true in QRX_CloneMediaDataEx.
uint32_t QRX_CopyMediaDataEx(_QRX_MEDIA_DATAEX* src, _QRX_MEDIA_DATAEX* dst)
{
    return Media::CopyMediaDataEx(src, dst, false);
}
uint32_t QRX_CloneMediaDataEx(_QRX_MEDIA_DATAEX* src, _QRX_MEDIA_DATAEX* dst)
{
    return Media::CopyMediaDataEx(src, dst, true);
}
// The record's type picks the FreeRecord variant, so each record must go to the free export of its
// own kind.
void QRX_FreeMediaDataEx(_QRX_MEDIA_DATAEX* unit) { Media::FreeRecord(unit); }
void QRX_FreeMediaData(_SHORT_MEDIA_DATA* unit) { Media::FreeRecord(Short(unit)); }
// The attribute exports work on a record alone, without a channel handle.
void QRX_SetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits) { Media::SetAttr(Short(unit), bits); }
void QRX_ResetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits) { Media::ResetAttr(Short(unit), bits); }
void QRX_SetMediaDataAttrEx(_QRX_MEDIA_DATAEX* unit, uint32_t bits) { Media::SetAttr(unit, bits); }
bool QRX_GetMediaDataAttr(_SHORT_MEDIA_DATA* unit, uint32_t bits) { return Media::GetAttr(Short(unit), bits); }
bool QRX_GetMediaDataAttrEx(_QRX_MEDIA_DATAEX* unit, uint32_t bits) { return Media::GetAttr(unit, bits); }

_ZQMS_AMMediaType** QRX_GetMediaType(void* handle, uint32_t* count) { return Media::GetMediaType(handle, count); }
// The second argument is unnamed and ignored, and the limit is the third. A call with (handle, 5,
// 10) passes on 10 seconds.
uint32_t QRX_SetQueueTimeLimit(void* handle, int, int seconds) { return Media::SetQueueTimeLimit(handle, seconds); }
uint32_t QRX_SetQueueDataLimit(void* handle, int64_t bytes) { return Media::SetQueueDataLimit(handle, bytes); }
int64_t QRX_GetQueueDataLimit(void* handle) { return Media::GetQueueDataLimit(handle); }
uint32_t QRX_ClearPastQueue(void* handle) { return Media::ClearPastQueue(handle); }
// As with the time limit, the middle int has no effect and type is the third argument.
// QRX_GetQueueTimeGap follows the same pattern.
uint32_t QRX_GetQueueCount(void* handle, int, uint32_t type) { return Media::GetQueueCount(handle, type); }
int64_t QRX_GetQueueTimeGap(void* handle, int, uint32_t type) { return Media::GetQueueTimeGap(handle, type); }
// The result comes back in three parts through first, current and last, while the return value
// carries the status.
uint32_t QRX_GetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* current, int64_t* last)
{
    return Media::GetTimeInfo(handle, type, first, current, last);
}
// The same query as QRX_GetTimeInfo with a waitMs added, which is handed to the template.
uint32_t QRX_TryGetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* current, int64_t* last,
                            uint32_t waitMs)
{
    return Media::TryGetTimeInfo(handle, type, first, current, last, waitMs);
}
// displacementMs is signed, so a negative shift can be passed as well.
uint32_t QRX_SetTimeBase(void* handle, int displacementMs) { return Media::SetTimeBase(handle, displacementMs); }
uint32_t QRX_GetAveFPS(void* handle) { return Media::GetAveFPS(handle); }
// This export and the next three return 0 without reading their arguments, so the answer is the
// same for any handle, null included.
uint32_t QRX_IsQueueEmpty(void*) { return 0; }
uint32_t QRX_GetQueueSize(void*) { return 0; }
uint32_t QRX_SetQueueSize(void*, int) { return 0; }
uint32_t QRX_GetQueueTimeLimit(void*) { return 0; }

uint32_t QRX_GetBroadcastQueuingTime(void* handle, uint32_t type)
{
    return Media::GetBroadcastQueuingTime(handle, type, __func__);
}
// index comes before size. Both are plain ints, so the compiler will not notice a swapped pair.
uint32_t QRX_SetBroadcastQueueSize(void* handle, int index, int size)
{
    return Media::SetBroadcastQueueSize(handle, index, size);
}
int QRX_GetBroadcastQueueSize(void* handle, int index) { return Media::GetBroadcastQueueSize(handle, index); }
