/*
 * Keeps one channel's description, media type list, entry password and cast token, and converts
 * them between the C structure and the wire record. A new list is built outside the lock, then
 * swapped in under it, so slow copying does not hold up readers. The list it replaces is freed at
 * once, unless its array was handed out; then it is parked until FreeRetired or the destructor.
 * Methods that hold lock_ call others that take it again, so the lock has to be recursive.
 */
#include "core/channel/CChannelInfoHolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "CMoxLog.h"
#include "MoxBin.h"
#include "core/wire/CMsgChannelFields.h"

// An odd size means the structure has alignment 1, so its pointer members may sit at unaligned
// addresses. The code below copies mediaTypes into a local before indexing it.
static_assert(sizeof(_CHANNEL_INFO) == 975, "_CHANNEL_INFO is part of the C interface");
static_assert(sizeof(_ZQMS_AMMediaType) == 80, "_ZQMS_AMMediaType is part of the C interface");

namespace {

constexpr size_t kEntryPwdField = sizeof(_CHANNEL_INFO::entrypwd);
constexpr size_t kEntryPwdChars = kEntryPwdField - 1;
// What a media type takes on the wire besides its format block: one with a 10-byte block takes 78
// bytes.
constexpr size_t kRecordFixed = 68;

class CallocAlloc final : public IChannelInfoAlloc {
public:
    // Zeroed memory is part of the contract: list entries not yet filled must read as null, and so
    // must the format block of a record without one. Another allocator has to give the same.
    void* Alloc(size_t size) override { return std::calloc(1, size); }
    void Free(void* p) override { std::free(p); }
};

void LogNoMemory(size_t size)
{
    MOX_LOGA(MOX_LOG_EOPR, "error:memory allocation(%d)", static_cast<int>(size));
}

void LogNull()
{
    MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
}

// A text field of the record: the text up to its first NUL within the field.
void CopyText(char* dst, const char* src, size_t width)
{
    // Clearing the whole field first keeps the tail of a longer, earlier text from staying behind
    // a shorter one. A text that fills the width leaves no NUL, so readers of such a field have to
    // bound their scan.
    std::memset(dst, 0, width);
    std::memcpy(dst, src, strnlen(src, width));
}

// The reserved word travels as the 4 bytes it is on the wire.
uint32_t FromWireBytes(const uint8_t b[4])
{
    // The first byte is the highest whatever the host's byte order: 01 02 03 04 gives 0x01020304.
    // ToWireBytes is the exact reverse.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

void ToWireBytes(uint32_t v, uint8_t b[4])
{
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}

// The format block and its length are not part of the head; callers carry them separately.
MsgMediaTypeHead ToHead(const _ZQMS_AMMediaType& m)
{
    MsgMediaTypeHead h;
    std::memcpy(h.majortype, m.majorType, sizeof(h.majortype));
    std::memcpy(h.subtype, m.subType, sizeof(h.subtype));
    h.bFixedSizeSamples = m.fixedSizeSamples;
    h.bTemporalCompression = m.temporalCompression;
    h.lSampleSize = m.sampleSize;
    std::memcpy(h.formattype, m.formatType, sizeof(h.formattype));
    ToWireBytes(m.reserved, h.pUnk);
    return h;
}

// Leaves formatBlock and formatLength alone, so it can run after NewRecord has set them.
void FromHead(_ZQMS_AMMediaType* m, const MsgMediaTypeHead& h)
{
    std::memcpy(m->majorType, h.majortype, sizeof(m->majorType));
    std::memcpy(m->subType, h.subtype, sizeof(m->subType));
    m->fixedSizeSamples = h.bFixedSizeSamples;
    m->temporalCompression = h.bTemporalCompression;
    m->sampleSize = h.lSampleSize;
    std::memcpy(m->formatType, h.formattype, sizeof(m->formatType));
    m->reserved = FromWireBytes(h.pUnk);
}

}  // namespace

IChannelInfoAlloc& IChannelInfoAlloc::Default()
{
    static CallocAlloc alloc;
    return alloc;
}

// Builds a holder's list record by record from the allocator; on a failure
// the caller frees what it holds (FreeList).
class CChannelInfoHolder::ListSink {
public:
    // Keeps references to both, so they must outlive the sink. Filling starts at entry 0, so a
    // sink serves one fresh list.
    ListSink(MediaList& list, IChannelInfoAlloc& alloc) : list_(list), alloc_(alloc) {}

    bool Begin(uint32_t count)
    {
        if (count == 0) return true;
        // Widened before multiplying, so a large count is not cut to 32 bits where size_t is
        // wider.
        const size_t size = size_t(count) * sizeof(_ZQMS_AMMediaType*);
        list_.items = static_cast<_ZQMS_AMMediaType**>(alloc_.Alloc(size));
        if (list_.items == nullptr) {
            LogNoMemory(size);
            return false;
        }
        // Set only once the array exists, so a half-built list can be freed: with count 3 and a
        // failure on the third record, FreeList frees two and skips the null one.
        list_.count = count;  // entries stay null until filled
        return true;
    }

    // The reserved word is taken as it came.
    bool Add(const MsgMediaTypeHead& head, const uint8_t* block, uint32_t length)
    {
        _ZQMS_AMMediaType* m = NewRecord(block, length);
        if (m == nullptr) return false;
        FromHead(m, head);
        list_.items[next_++] = m;
        return true;
    }

    // A record with a copy of the format block (none for length 0).
    _ZQMS_AMMediaType* NewRecord(const uint8_t* block, uint32_t length)
    {
        auto* m = static_cast<_ZQMS_AMMediaType*>(alloc_.Alloc(sizeof(_ZQMS_AMMediaType)));
        if (m == nullptr) {
            LogNoMemory(sizeof(_ZQMS_AMMediaType));
            return nullptr;
        }
        if (length != 0) {
            m->formatBlock = static_cast<unsigned char*>(alloc_.Alloc(length));
            if (m->formatBlock == nullptr) {
                LogNoMemory(length);
                // The record is not in the list yet, so FreeList could not reach it; it has to go
                // here.
                alloc_.Free(m);
                return nullptr;
            }
            std::memcpy(m->formatBlock, block, length);
        }
        m->formatLength = length;
        return m;
    }

    // No bound is tested: after Begin(count), Add and Append together may run at most count times.
    void Append(_ZQMS_AMMediaType* m) { list_.items[next_++] = m; }

private:
    MediaList& list_;
    IChannelInfoAlloc& alloc_;
    uint32_t next_ = 0;
};

// The allocator is held by reference and must outlive the holder. keepsIds decides whether uniqid
// and svctype are stored and given back.
CChannelInfoHolder::CChannelInfoHolder(bool keepsIds, IChannelInfoAlloc* alloc)
    : keepsIds_(keepsIds), alloc_(alloc != nullptr ? *alloc : IChannelInfoAlloc::Default())
{
}

// The order is needed: FreeChannelInfo may move a handed-out list to the retired ones, which
// FreeRetired then frees.
CChannelInfoHolder::~CChannelInfoHolder()
{
    FreeChannelInfo();
    FreeRetired();
}

// ---- lists ----

void CChannelInfoHolder::FreeList(MediaList& list, IChannelInfoAlloc& alloc)
{
    // Must be given the allocator that made the list. Format blocks may be null, so Free has to
    // accept null, as std::free does. The list ends up empty, so freeing it again does nothing.
    if (list.items != nullptr) {
        for (uint32_t i = 0; i < list.count; ++i) {
            _ZQMS_AMMediaType* m = list.items[i];
            if (m == nullptr) continue;
            alloc.Free(m->formatBlock);
            alloc.Free(m);
        }
        alloc.Free(list.items);
    }
    list = MediaList{};
}

MoxResult CChannelInfoHolder::CheckCallerList(const _CHANNEL_INFO& src)
{
    const uint32_t count = src.mediaTypeCount;
    if (count == 0) return mox::kOk;
    // Refused before the caller's array is read past what a body can carry.
    if (count > (kMaxMediaTypeListBytes - 4) / kRecordFixed) return mox::kErrBadLength;
    _ZQMS_AMMediaType** items = src.mediaTypes;
    if (items == nullptr) return mox::kErrInvalidArgument;
    // Starts with the 4 bytes that precede the records; one type with a 100-byte block makes 4 +
    // 68 + 100 = 172. The sum is 64-bit and tested after each record, so huge lengths cannot wrap
    // it past the limit.
    uint64_t total = 4;
    for (uint32_t i = 0; i < count; ++i) {
        const _ZQMS_AMMediaType* m = items[i];
        if (m == nullptr || (m->formatLength != 0 && m->formatBlock == nullptr)) return mox::kErrInvalidArgument;
        total += kRecordFixed + uint64_t(m->formatLength);
        if (total > kMaxMediaTypeListBytes) return mox::kErrBadLength;
    }
    return mox::kOk;
}

MoxResult CChannelInfoHolder::CopyList(const _CHANNEL_INFO& src, MediaList* out, IChannelInfoAlloc& alloc)
{
    // Relies on CheckCallerList having passed: the entries and blocks are read here without
    // further tests.
    const uint32_t count = src.mediaTypeCount;
    _ZQMS_AMMediaType** items = src.mediaTypes;
    ListSink sink(*out, alloc);
    if (!sink.Begin(count)) return mox::kErrMemory;
    for (uint32_t i = 0; i < count; ++i) {
        const _ZQMS_AMMediaType& from = *items[i];
        _ZQMS_AMMediaType* m = sink.NewRecord(from.formatBlock, from.formatLength);
        if (m == nullptr) {
            FreeList(*out, alloc);
            return mox::kErrMemory;
        }
        FromHead(m, ToHead(from));
        m->reserved = 0;  // the copy never carries the caller's word
        sink.Append(m);
    }
    return mox::kOk;
}

MoxResult CChannelInfoHolder::ListFromRecord(const MsgChannelRecord& rec, MediaList* out, IChannelInfoAlloc& alloc)
{
    // The count field of the list has 32 bits, so a longer vector is refused rather than cut.
    if (rec.mediaTypes.size() > UINT32_MAX) return mox::kErrMemory;
    ListSink sink(*out, alloc);
    if (!sink.Begin(static_cast<uint32_t>(rec.mediaTypes.size()))) return mox::kErrMemory;
    for (const MsgMediaType& from : rec.mediaTypes) {
        if (!sink.Add(from, from.format.data(), static_cast<uint32_t>(from.format.size()))) {
            FreeList(*out, alloc);
            return mox::kErrMemory;
        }
    }
    return mox::kOk;
}

// The caller holds lock_. Ownership moves into info_ and the argument comes back empty, so an
// empty list passed in simply clears the current one.
void CChannelInfoHolder::SwapList(MediaList& list)
{
    MediaList old{info_.mediaTypeCount, info_.mediaTypes};
    info_.mediaTypeCount = list.count;
    info_.mediaTypes = list.items;
    list = MediaList{};
    DropList(old);
}

void CChannelInfoHolder::DropList(MediaList& old)
{
    // The mark belongs to the list being replaced. A caller may still be reading that array, so it
    // is parked instead of freed.
    if (handedOut_ && old.items != nullptr)
        retired_.push_back(old);
    else
        FreeList(old, alloc_);
    // Needed after parking, which leaves the pointer in old; the mark is then cleared because the
    // new list has not been handed out.
    old = MediaList{};
    handedOut_ = false;
}

// ---- records ----

void CChannelInfoHolder::CopyFields(_CHANNEL_INFO* dst, const _CHANNEL_INFO& src, bool keepsIds)
{
    // Leaves the media types, password and authorisation data alone. Copying the list pointer here
    // would give one array two owners. Without keepsIds the destination's ids stay as they were.
    dst->playlist = src.playlist;
    if (keepsIds) {
        std::memcpy(dst->uniqid, src.uniqid, sizeof(dst->uniqid));
        std::memcpy(dst->svctype, src.svctype, sizeof(dst->svctype));
    }
    dst->bropt = src.bropt;
    dst->cat = src.cat;
    dst->maxVw = src.maxVw;
    dst->maxWarning = src.maxWarning;
    std::memcpy(dst->title, src.title, sizeof(dst->title));
    std::memcpy(dst->desc, src.desc, sizeof(dst->desc));
    dst->profileID = src.profileID;
    dst->device = src.device;
    dst->resH = src.resH;
    dst->resV = src.resV;
    dst->qV = src.qV;
    dst->fps = src.fps;
    dst->sound = src.sound;
    dst->freq = src.freq;
    dst->qA = src.qA;
}

MoxResult CChannelInfoHolder::CopyRecord(_CHANNEL_INFO* dst, const _CHANNEL_INFO& src, bool keepsIds,
                                         IChannelInfoAlloc& alloc)
{
    // Cleared first, so a failure leaves an empty record that FreeRecord accepts. Whatever dst
    // held is not freed, so it must not own a list, and it must not be the same record as src.
    std::memset(static_cast<void*>(dst), 0, sizeof(*dst));
    MoxResult r = CheckCallerList(src);
    if (r != mox::kOk) return r;
    MediaList list;
    r = CopyList(src, &list, alloc);
    if (r != mox::kOk) return r;
    CopyFields(dst, src, keepsIds);
    dst->mediaTypeCount = list.count;
    dst->mediaTypes = list.items;
    return mox::kOk;
}

// For records made by CopyRecord, with the same allocator; it frees the media types as well, which
// FreeCallerRecord does not.
void CChannelInfoHolder::FreeRecord(_CHANNEL_INFO* rec, IChannelInfoAlloc& alloc)
{
    if (rec == nullptr) return;
    MediaList list{rec->mediaTypeCount, rec->mediaTypes};
    FreeList(list, alloc);
    std::memset(static_cast<void*>(rec), 0, sizeof(*rec));
}

void CChannelInfoHolder::FreeAuthData(_CHANNEL_INFO* info)
{
    if (info == nullptr) return;
    BINReset(&info->authBlob);
    info->reserved0 = 0;
    std::memset(info->reserved1, 0, sizeof(info->reserved1));
    std::memset(info->entrypwd, 0, sizeof(info->entrypwd));
}

void CChannelInfoHolder::FreeCallerRecord(_CHANNEL_INFO* info)
{
    if (info == nullptr) return;
    // Must come before the clearing below, which would wipe the blob's pointer before its memory
    // was released. The media types are not freed, only the pointer to them is cleared.
    FreeAuthData(info);
    std::memset(static_cast<void*>(info), 0, sizeof(*info));
}

// ---- the channel's operations ----

MoxResult CChannelInfoHolder::CopyChannelInfo(const _CHANNEL_INFO* info)
{
    if (info == nullptr) {
        LogNull();
        return mox::kErrInvalidArgument;
    }
    // The two failures differ: a refused list leaves the holder as it was, while a failed
    // allocation further down empties it.
    MoxResult r = CheckCallerList(*info);
    if (r != mox::kOk) {
        MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:media types(count=%u)", r, info->mediaTypeCount);
        return r;
    }
    MediaList list;
    r = CopyList(*info, &list, alloc_);
    CMoxAutoLock hold(lock_);
    if (r != mox::kOk) {
        FreeChannelInfo();
        return r;
    }
    CopyFields(&info_, *info, keepsIds_);
    SwapList(list);
    return mox::kOk;
}

bool CChannelInfoHolder::SetChannelInfo(const _CHANNEL_INFO* info, bool chunked)
{
    MOX_LOGA(MOX_LOG_INFO, "start");
    if (info == nullptr) {
        LogNull();
        return false;
    }
    {
        CMoxAutoLock hold(lock_);
        // The length is bounded by the field, since a password filling it has no NUL.
        entryPwd_.assign(info->entrypwd, strnlen(info->entrypwd, kEntryPwdField));
        CopyFields(&info_, *info, keepsIds_);
        // Adds the bit on top of the caller's options; with chunked false, a bit the caller set
        // himself stays. The media types are not taken over by this method.
        if (chunked) info_.bropt |= ZORVQRX_BROPT_CHUNKED;
    }
    MOX_LOGA(MOX_LOG_INFO, "end");
    return true;
}

MoxResult CChannelInfoHolder::GetChannelInfo(_CHANNEL_INFO* out) const
{
    MOX_LOGA(MOX_LOG_INFO, "start");
    MoxResult r = mox::kErrInvalidArgument;
    if (out == nullptr) {
        LogNull();
    } else {
        CMoxAutoLock hold(lock_);
        std::memset(out->entrypwd, 0, kEntryPwdField);
        // At most the field size less one is copied into the cleared field, so the result ends in
        // a NUL even when the stored password is longer. The caller's media type members are left
        // untouched.
        std::memcpy(out->entrypwd, entryPwd_.data(), std::min(entryPwd_.size(), kEntryPwdChars));
        CopyFields(out, info_, keepsIds_);
        r = mox::kOk;
    }
    MOX_LOGA(MOX_LOG_INFO, "end[0x%08X]", r);
    return r;
}

// The password and cast token survive this; the record and its list do not.
void CChannelInfoHolder::FreeChannelInfo()
{
    CMoxAutoLock hold(lock_);
    MediaList list{info_.mediaTypeCount, info_.mediaTypes};
    DropList(list);
    std::memset(static_cast<void*>(&info_), 0, sizeof(info_));
}

// Call it once nobody uses an array from HandOutMediaTypes any more, because the parked lists
// become invalid here.
void CChannelInfoHolder::FreeRetired()
{
    CMoxAutoLock hold(lock_);
    for (MediaList& list : retired_) FreeList(list, alloc_);
    retired_.clear();
}

MoxResult CChannelInfoHolder::DeserializeMediaType(CMoxByteReader& r)
{
    MediaList list;
    ListSink sink(list, alloc_);
    const MoxResult res = CMsgChannelFields::ReadMediaTypeList(r, sink);
    // A body too short for its list leaves the current list in force, whereas the failure below
    // replaces it with an empty one.
    if (res == mox::kErrBadLength) {
        MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:media types do not fit the body(len=%zu)", res, r.remaining());
        return res;
    }
    // On a failed allocation the list read so far goes, and so does the old one.
    if (res != mox::kOk) FreeList(list, alloc_);
    CMoxAutoLock hold(lock_);
    SwapList(list);
    return res;
}

MoxResult CChannelInfoHolder::DeserializeMediaType(const uint8_t* body, size_t len, size_t* consumed)
{
    if (body == nullptr) {
        LogNull();
        return mox::kErrInvalidArgument;
    }
    CMoxByteReader r(body, len);
    const MoxResult res = DeserializeMediaType(r);
    // Added to and not set, so a caller can sum over several fields and must start it at a known
    // value: 20 before and 72 bytes read gives 92. On failure it is unchanged.
    if (res == mox::kOk && consumed != nullptr) *consumed += r.position();
    return res;
}

MoxResult CChannelInfoHolder::SerializeMediaType(CMoxByteWriter& w, const _ZQMS_AMMediaType* mt, size_t* total)
{
    if (mt == nullptr || (mt->formatLength != 0 && mt->formatBlock == nullptr)) {
        LogNull();
        return mox::kErrInvalidArgument;
    }
    if (!CMsgChannelFields::WriteMediaType(w, ToHead(*mt), mt->formatBlock, mt->formatLength))
        return mox::kErrBadLength;
    // Also a running sum, raised only after the write succeeded.
    if (total != nullptr) *total += MediaTypeWireSize(*mt);
    return mox::kOk;
}

// ---- the codec's view ----

MoxResult CChannelInfoHolder::ApplyRecord(const MsgChannelRecord& rec, const std::string* extdata)
{
    MediaList list;
    // A failure here does not stop the rest: the fields are still applied, the list is left empty
    // and the error is returned at the end.
    const MoxResult res = ListFromRecord(rec, &list, alloc_);
    CMoxAutoLock hold(lock_);
    // Wipes all of info_, so fields not set below, such as playlist, end as zero, and so do the
    // ids when they are not kept. The lock is held until the refill is done, so no reader taking
    // it sees the blank state.
    FreeChannelInfo();
    if (keepsIds_) {
        CopyText(info_.uniqid, rec.uniqid, sizeof(info_.uniqid));
        CopyText(info_.svctype, rec.svctype, sizeof(info_.svctype));
    }
    info_.bropt = rec.bropt;
    info_.cat = rec.cat;
    info_.maxVw = rec.maxVw;
    info_.maxWarning = rec.maxWarning;
    CopyText(info_.title, rec.title, sizeof(info_.title));
    CopyText(info_.desc, rec.desc, sizeof(info_.desc));
    info_.profileID = rec.profileID;
    info_.device = rec.device;
    info_.resH = rec.resH;
    info_.resV = rec.resV;
    info_.qV = rec.qV;
    info_.fps = rec.fps;
    info_.sound = rec.sound;
    info_.freq = rec.freq;
    info_.qA = rec.qA;
    SwapList(list);
    // Null keeps the token already stored; an empty string replaces it.
    if (extdata != nullptr) castToken_ = *extdata;
    return res;
}

void CChannelInfoHolder::GetRecord(MsgChannelRecord* rec, std::string* extdata) const
{
    CMoxAutoLock hold(lock_);
    if (rec != nullptr) {
        *rec = MsgChannelRecord{};
        if (keepsIds_) {
            // The bytes behind the text come from the fresh record assigned above, so only the
            // text itself is copied.
            std::memcpy(rec->uniqid, info_.uniqid, strnlen(info_.uniqid, sizeof(info_.uniqid)));
            std::memcpy(rec->svctype, info_.svctype, strnlen(info_.svctype, sizeof(info_.svctype)));
        }
        rec->bropt = info_.bropt;
        rec->cat = info_.cat;
        rec->maxVw = info_.maxVw;
        rec->maxWarning = info_.maxWarning;
        std::memcpy(rec->title, info_.title, strnlen(info_.title, sizeof(info_.title)));
        std::memcpy(rec->desc, info_.desc, strnlen(info_.desc, sizeof(info_.desc)));
        rec->profileID = info_.profileID;
        rec->device = info_.device;
        rec->resH = info_.resH;
        rec->resV = info_.resV;
        rec->qV = info_.qV;
        rec->fps = info_.fps;
        rec->sound = info_.sound;
        rec->freq = info_.freq;
        rec->qA = info_.qA;
        _ZQMS_AMMediaType** items = info_.mediaTypes;
        const uint32_t count = items != nullptr ? info_.mediaTypeCount : 0;
        rec->mediaTypes.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const _ZQMS_AMMediaType* m = items[i];
            // Empty entries are skipped, so the result can have fewer types than the count says.
            if (m == nullptr) continue;
            MsgMediaType t;
            // Assigns the head part alone; the format bytes follow separately.
            static_cast<MsgMediaTypeHead&>(t) = ToHead(*m);
            if (m->formatLength != 0) t.format.assign(m->formatBlock, m->formatBlock + m->formatLength);
            rec->mediaTypes.push_back(std::move(t));
        }
    }
    if (extdata != nullptr) *extdata = castToken_;
}

// ---- the two strings ----

void CChannelInfoHolder::SetEntryPassword(const char* pwd)
{
    CMoxAutoLock hold(lock_);
    // Null is stored as an empty password. The text is kept at full length; cutting happens when
    // it is copied out to a fixed buffer.
    entryPwd_ = pwd != nullptr ? pwd : "";
}

std::string CChannelInfoHolder::GetEntryPassword() const
{
    CMoxAutoLock hold(lock_);
    return entryPwd_;
}

bool CChannelInfoHolder::CopyEntryPassword(char* out, size_t n) const
{
    if (out == nullptr || n == 0) return false;
    CMoxAutoLock hold(lock_);
    // One byte is kept for the NUL: "abcdef" with n = 4 gives "abc". A cut text still returns
    // true.
    const size_t k = std::min(entryPwd_.size(), n - 1);
    std::memcpy(out, entryPwd_.data(), k);
    out[k] = '\0';
    return true;
}

void CChannelInfoHolder::SetCastToken(const char* token)
{
    CMoxAutoLock hold(lock_);
    castToken_ = token != nullptr ? token : "";
}

std::string CChannelInfoHolder::GetCastToken() const
{
    CMoxAutoLock hold(lock_);
    return castToken_;
}

// ---- single values ----

uint64_t CChannelInfoHolder::GetBropt() const
{
    CMoxAutoLock hold(lock_);
    return info_.bropt;
}

void CChannelInfoHolder::SetBroptBits(uint64_t bits, bool on)
{
    // Held across the read and the write, so two threads changing different bits do not lose one
    // another's change.
    CMoxAutoLock hold(lock_);
    if (on)
        info_.bropt |= bits;
    else
        info_.bropt &= ~bits;
}

uint32_t CChannelInfoHolder::GetProfileID() const
{
    CMoxAutoLock hold(lock_);
    return info_.profileID;
}

uint16_t CChannelInfoHolder::GetResV() const
{
    CMoxAutoLock hold(lock_);
    return info_.resV;
}

_ZQMS_AMMediaType** CChannelInfoHolder::GetMediaTypes(uint32_t* count) const
{
    // The array stays the holder's and is not marked, so the next replacement may free it. Use it
    // only while nothing can replace the list; otherwise take HandOutMediaTypes.
    CMoxAutoLock hold(lock_);
    if (count != nullptr) *count = info_.mediaTypeCount;
    return info_.mediaTypes;
}

_ZQMS_AMMediaType** CChannelInfoHolder::HandOutMediaTypes(uint32_t* count)
{
    CMoxAutoLock hold(lock_);
    // From here on a replacement parks this array instead of freeing it, so the pointer stays
    // valid until FreeRetired or the destructor. With no array there is nothing to keep, so no
    // mark is set.
    if (info_.mediaTypes != nullptr) handedOut_ = true;
    if (count != nullptr) *count = info_.mediaTypeCount;
    return info_.mediaTypes;
}
