// A channel's own broadcast description: one _CHANNEL_INFO with its media-type
// list, the entry password and the cast token (the extended data), under the
// channel-information lock. Both generations' channels embed one as
// TChannelInfoHolder<G> (TChannelInfoHolder.h); the only difference is that
// the ZVP copy never holds uniqid and svctype.
//
// Contract:
// - Every member takes the information lock (a recursive CMoxMutex) for its
//   whole run; InfoLock() lets the channel hold it across several calls (the
//   codec's readers set ids and sid with the record in one step). No lock is
//   held while anything is sent: the channel calls its uplink's
//   UpdateBroadcastInfo only after SetChannelInfo has returned.
// - The copy owns its media-type list: the pointer array, every record and
//   every format block come from the holder's allocator and go back to it.
//   A list that arrives again (CopyChannelInfo, DeserializeMediaType,
//   ApplyRecord) replaces the old one whole under the lock; the old one is
//   freed. Pointers handed out by GetMediaTypes stay valid until then.
// - A caller's record is only read (CopyChannelInfo, SetChannelInfo) or
//   filled (GetChannelInfo); its authentication header and media-type fields
//   are never touched, and its media-type list is never freed by the engine.
// - A media-type list from the wire is walked whole before anything is
//   allocated: a list that does not fit what is left of its body is refused
//   with 0xE0000007 and the copy stays as it was. Reading and writing go
//   through the codec's one media-type code (CMsgChannelFields).
// - The entry password and the cast token are secrets: no log line of the
//   holder carries them, and callers must not log what they read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "CMoxMutex.h"
#include "MoxResult.h"
#include "core/wire/MsgChannelRecord.h"
#include "core/wire/MsgGeneration.h"
#include "zorvqrx/zorvqrx_channel.h"

// Where the copy's media-type memory comes from. The default allocator is
// calloc/free; tests pass one that counts or fails.
class IChannelInfoAlloc {
public:
    // size zeroed bytes (size > 0), or null when they cannot be had.
    virtual void* Alloc(size_t size) = 0;
    // Frees what Alloc gave; null is ignored.
    virtual void Free(void* p) = 0;

    static IChannelInfoAlloc& Default();

protected:
    ~IChannelInfoAlloc() = default;
};

class CChannelInfoHolder {
public:
    // The largest media-type list a copy takes from a caller: its wire form
    // (count, records and format blocks) must fit in one message body.
    static constexpr size_t kMaxMediaTypeListBytes = TGenLimits<QRXGeneration>::kLargeBodyLimit;

    // keepsIds: the copy holds uniqid and svctype (QRX). alloc: null for the
    // default allocator; it must outlive the holder.
    explicit CChannelInfoHolder(bool keepsIds, IChannelInfoAlloc* alloc = nullptr);
    ~CChannelInfoHolder();  // frees the copy
    CChannelInfoHolder(const CChannelInfoHolder&) = delete;
    CChannelInfoHolder& operator=(const CChannelInfoHolder&) = delete;

    // The information lock (recursive).
    CMoxSync& InfoLock() const { return lock_; }

    // ---- the channel's operations ----

    // The broadcast start: copies every field from playlist to qA (uniqid and
    // svctype only when the copy keeps them) and deep-copies the media-type
    // list, which replaces the copy's old one; the reserved word of each
    // record copy is 0. The authentication header and the entry password are
    // not copied. 0; 0xE0000001 for null, or for a list whose array, records
    // or format blocks are missing where its counts say they are; 0xE0000007
    // for a list over kMaxMediaTypeListBytes (both before anything changes);
    // 0xE0000002 when an allocation fails, after which the whole copy is
    // cleared (FreeChannelInfo).
    [[nodiscard]] MoxResult CopyChannelInfo(const _CHANNEL_INFO* info);

    // A description change while the channel runs: the entry password
    // becomes the record's entrypwd (up to its first NUL, at most 12 bytes),
    // every field from playlist to qA is copied, the media-type list stays;
    // chunked (peer-to-peer-mode bit 16) also sets ZORVQRX_BROPT_CHUNKED in
    // the copy. Logs "start" and "end". False (and nothing changed) for null.
    bool SetChannelInfo(const _CHANNEL_INFO* info, bool chunked);

    // Fills a caller's record: entrypwd cleared and given at most 11
    // characters of the entry password, then every field from playlist to qA
    // from the copy. The caller's authentication header, mediaTypeCount and
    // mediaTypes are left alone (and uniqid/svctype when the copy does not
    // keep them). 0, or 0xE0000001 for null. Logs "start" and "end[0x%08X]".
    [[nodiscard]] MoxResult GetChannelInfo(_CHANNEL_INFO* out) const;

    // Frees the media-type list and clears the whole record to zero. The
    // entry password and the cast token stay.
    void FreeChannelInfo();

    // Reads a u32 count and that many records at the reader into the copy's
    // list, replacing the old one; the reader advances past the list.
    // 0; 0xE0000007 when the list does not fit what the reader has left
    // (nothing allocated, the copy as it was, the reader failed);
    // 0xE0000002 when an allocation fails (what was read so far and the old
    // list freed, the copy's list empty).
    [[nodiscard]] MoxResult DeserializeMediaType(CMoxByteReader& r);
    // The same over a buffer of len bytes; when consumed is given, the bytes
    // read are added to it (on success only). 0xE0000001 for a null body.
    [[nodiscard]] MoxResult DeserializeMediaType(const uint8_t* body, size_t len, size_t* consumed);

    // Writes the wire form of one record (68 + formatLength bytes) and, when
    // total is given, adds that size to it. 0; 0xE0000001 for null or a
    // record whose format block is missing; 0xE0000007 when the writer has
    // no room (nothing counted). Needs no lock: it reads the record given.
    [[nodiscard]] static MoxResult SerializeMediaType(CMoxByteWriter& w, const _ZQMS_AMMediaType* mt,
                                                      size_t* total = nullptr);
    // 68 + formatLength.
    static size_t MediaTypeWireSize(const _ZQMS_AMMediaType& mt) { return 68 + size_t(mt.formatLength); }

    // ---- the codec's view (ApplyChannelDescription / GetChannelDescription) ----

    // Clears the record and stores the description's (media types included,
    // replacing the old list; uniqid/svctype only when the copy keeps them);
    // a non-null extdata replaces the cast token. The channel sets its ids,
    // sid and addresses itself, holding InfoLock() around both for one step.
    // 0, or 0xE0000002 (the copy's list then empty, the rest stored).
    [[nodiscard]] MoxResult ApplyRecord(const MsgChannelRecord& rec, const std::string* extdata);
    // The record with its media types, and the cast token as extended data.
    void GetRecord(MsgChannelRecord* rec, std::string* extdata) const;

    // ---- the two strings (secrets) ----

    // null stores an empty text.
    void SetEntryPassword(const char* pwd);
    std::string GetEntryPassword() const;
    // Copies at most n - 1 characters and a terminator (n >= 1); false for a
    // null or empty buffer.
    bool CopyEntryPassword(char* out, size_t n) const;
    // null stores an empty text (a caller that keeps the old token on null
    // does not call).
    void SetCastToken(const char* token);
    std::string GetCastToken() const;

    // ---- single values and the record itself ----

    uint64_t GetBropt() const;
    // Sets (on) or clears the bits in the copy's option word.
    void SetBroptBits(uint64_t bits, bool on);
    uint32_t GetProfileID() const;
    uint16_t GetResV() const;
    // The copy's list, owned by the holder (see the contract); null and 0
    // when empty. count may be null.
    _ZQMS_AMMediaType** GetMediaTypes(uint32_t* count) const;
    // The same for a caller outside the engine, who may keep the pointers
    // until its handle goes: a list handed out this way is not freed when a
    // new one replaces it or the record is cleared, but kept until
    // FreeRetired (the handle's release) or the holder's end.
    _ZQMS_AMMediaType** HandOutMediaTypes(uint32_t* count);
    // Frees the lists kept for callers (not the current one).
    void FreeRetired();

    // Runs f(const _CHANNEL_INFO&) under the lock and returns its result.
    template <class F>
    decltype(auto) Read(F&& f) const
    {
        CMoxAutoLock hold(lock_);
        return f(static_cast<const _CHANNEL_INFO&>(info_));
    }
    // Runs f(_CHANNEL_INFO&) under the lock, for the scalar and text fields
    // (the broadcast-information text); f must leave mediaTypeCount,
    // mediaTypes and the authentication header as they are.
    template <class F>
    decltype(auto) Update(F&& f)
    {
        CMoxAutoLock hold(lock_);
        return f(info_);
    }

    // ---- records outside a holder ----

    // Deep copy of src into dst, which the copy then owns (free it with
    // FreeRecord and the same allocator): the fields from playlist to qA
    // (uniqid/svctype when keepsIds) and the media-type list, reserved words
    // 0. dst's previous contents are overwritten, not freed. On any failure
    // dst is left cleared. Codes as CopyChannelInfo.
    [[nodiscard]] static MoxResult CopyRecord(_CHANNEL_INFO* dst, const _CHANNEL_INFO& src, bool keepsIds,
                                              IChannelInfoAlloc& alloc);
    // Frees a record filled by CopyRecord (its list) and clears it to zero.
    static void FreeRecord(_CHANNEL_INFO* rec, IChannelInfoAlloc& alloc);
    // A caller's authentication header: frees the authBlob data and zeroes
    // the four header fields. null is ignored.
    static void FreeAuthData(_CHANNEL_INFO* info);
    // A caller's record given back: FreeAuthData, then the whole record
    // zeroed. A media-type list the caller attached is not freed.
    static void FreeCallerRecord(_CHANNEL_INFO* info);

private:
    // A list built off to the side, then swapped in under the lock.
    struct MediaList {
        uint32_t count = 0;
        _ZQMS_AMMediaType** items = nullptr;
    };
    class ListSink;

    static void FreeList(MediaList& list, IChannelInfoAlloc& alloc);
    static MoxResult CheckCallerList(const _CHANNEL_INFO& src);
    static MoxResult CopyList(const _CHANNEL_INFO& src, MediaList* out, IChannelInfoAlloc& alloc);
    static MoxResult ListFromRecord(const MsgChannelRecord& rec, MediaList* out, IChannelInfoAlloc& alloc);
    static void CopyFields(_CHANNEL_INFO* dst, const _CHANNEL_INFO& src, bool keepsIds);
    // Puts the list in the copy and frees the old one (lock held).
    void SwapList(MediaList& list);
    // Frees a list taken out of the copy, or keeps it when it was handed out
    // (lock held).
    void DropList(MediaList& old);

    const bool keepsIds_;
    IChannelInfoAlloc& alloc_;
    mutable CMoxMutex lock_;
    _CHANNEL_INFO info_{};      // guarded by lock_
    std::string entryPwd_;      // guarded by lock_
    std::string castToken_;     // guarded by lock_
    bool handedOut_ = false;    // guarded by lock_: the current list went to a caller
    std::vector<MediaList> retired_;  // guarded by lock_: replaced lists a caller may hold
};
