// Every way in which the QRX and ZVP command records differ, as members of one
// traits type per generation: the record and profile types, the keys tried by
// the reader (in their order), the order the writer puts them in, the profile
// fields and their log line, and the field whose reset value differs.
// TCommandCodec and TStreamLists read nothing of their generation elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "CMoxLog.h"
#include "core/services/CommandKey.h"
#include "core/wire/MsgGeneration.h"
#include "zorvqrx/zorvqrx_command.h"

// Two macro lists, one for reading and one for writing, are each expanded twice with different row
// macros, which gives both generations compile-time tables built from the members of their own
// record struct. A key's text comes from the member's name and its position from offsetof, so
// renaming a struct member also changes the command string. The primary template has no
// definition, so a type other than the two specialised generations does not compile. The helper
// macros end with the file, and the assertions after them check the finished tables.
template <class G>
struct TCommandTraits;

// The keys of both generations, in the order the reader tries them: B(field,
// kind, label, secret) for both, Q(...) for QRX alone, R(QRX field, ZVP field,
// kind, QRX label, ZVP label, secret) for a field each names its own way.
// Every key is its field's name with '='.
#define ZQ_COMMAND_KEYS(B, Q, R) \
    B(exemode, Text, "cmdMode", false) B(auth, Text, "authData", true) B(prgmid, Int64, "chID", false) \
    B(pprgmid, Int64, "pchID", false) B(rprgmid, Int64, "rchID", false) B(ip, Raw, "svrIP", false) \
    B(port, Int32, "svrPort", false) B(lock, Int32, "svrLOCK", false) B(adult, Int32, "svrADULT", false) \
    B(special, Int32, "svrSPECIAL", false) R(nlimit, limits, Int32, "svrLIMITS", "svrLIMITS", false) \
    B(login, Int32, "svrLOGIN", false) B(hidden, Int32, "svrHIDDEN", false) \
    B(src_hidden, Int32, "svrSRCHIDDEN", false) B(geoblock, Int32, "svrGEOBLOCK", false) \
    B(pc, Int32, "svrPC", false) B(mobile, Int32, "svrMOBILE", false) B(tv, Int32, "svrTV", false) \
    B(nosave, Int32, "svrNOSAVE", false) B(multibps, Int32, "svrMULTIBPS", false) \
    B(dummy, Int32, "svrDUMMY", false) B(tough, Int32, "svrTOUGH", false) B(support, Int32, "svrSUPPORT", false) \
    B(record, Int32, "svrRECORD", false) B(brmode, Int32, "broadcastmode", false) \
    B(cat, Int32, "category", false) R(prgmtitle, title, Text, "prgmtitle", "title", false) \
    R(password, entrypwd, Text, "password", "entrypwd", true) B(desc, Text, "desc", false) \
    B(notice, Text, "notice", false) B(file, Text, "file", false) B(managed, Int32, "managed", false) \
    B(chat, Text, "chat_domain", false) B(ishome, Int32, "ishome", false) B(rlmode, Int32, "relaymode", false) \
    B(playlist, Int32, "playlist", false) B(svctype, Text, "svctype", false) \
    B(cast_gop_time, Int32, "cast_gop_time", false) Q(uniqid, Text, "uniqid", false) \
    Q(cast_token, Text, "cast_token", true) B(resH, Int32, "resH", false) B(resV, Int32, "resV", false) \
    B(fps, Int32, "fps", false) B(qualityV, Int32, "qualityV", false) B(soundmode, Int32, "soundmode", false) \
    B(freq, Int32, "freq", false) B(qualityA, Int32, "qualityA", false) \
    B(permitrelay, Int32, "svrPERMITRELAY", false) B(nochat, Int32, "svrNOCHAT", false) \
    B(specific, Int32, "svrSPECIFIC", false) B(protocolVer, Int32, "protocolVer", false) \
    B(pd_zorvid, Text, "pd_zorvid", false) B(pd_userid, Text, "pd_userid", false) \
    B(chname, Text, "chname", false) B(pd_recent, Int32, "pd_recent", false) B(src_url, Text, "src_url", false) \
    Q(extdata, Text, "extdata", false) B(streams, Streams, "multistreams", false) \
    B(streamers, Streamers, "streamers", false)

// The order the writer puts them in: B(field) for both, Q(field) for QRX
// alone, R(QRX field, ZVP field).
#define ZQ_COMMAND_WRITE_ORDER(B, Q, R) \
    B(exemode) B(auth) B(prgmid) B(pprgmid) B(rprgmid) B(ip) B(port) B(lock) B(adult) B(special) \
    R(nlimit, limits) B(login) B(hidden) B(src_hidden) B(geoblock) B(pc) B(mobile) B(tv) B(nosave) B(multibps) \
    B(dummy) B(permitrelay) B(nochat) B(specific) B(tough) B(support) B(record) B(brmode) B(cat) \
    R(password, entrypwd) B(file) B(managed) B(chat) B(ishome) B(rlmode) B(playlist) B(svctype) \
    B(cast_gop_time) Q(uniqid) Q(cast_token) R(prgmtitle, title) B(desc) B(notice) B(resH) B(resV) B(fps) \
    B(qualityV) B(soundmode) B(freq) B(qualityA) B(protocolVer) B(pd_zorvid) B(pd_recent) B(src_url) \
    Q(extdata) B(pd_userid) B(chname) B(streamers) B(streams)

// Literal concatenation makes the key, so port gives "port=". The trailing comma lets rows stand
// side by side in the lists with no separator of their own. Offset and size come from the same
// member, so a changed field type or struct layout is followed without touching the lists.
#define ZQ_CMD(Rec, field, kind, label, secret) \
    CommandKey{#field "=", CommandKind::kind, offsetof(Rec, field), sizeof(Rec::field), label, secret},
#define ZQ_QRX_KEY(field, kind, label, secret) ZQ_CMD(_QRX_COMMAND, field, kind, label, secret)
// Takes the first name and label of a renamed row and drops the others: the nlimit/limits row
// becomes "nlimit=" with an offset into _QRX_COMMAND.
#define ZQ_QRX_RENAMED(qf, zf, kind, ql, zl, secret) ZQ_QRX_KEY(qf, kind, ql, secret)
#define ZQ_ZVP_KEY(field, kind, label, secret) ZQ_CMD(_ZVP_COMMAND, field, kind, label, secret)
// The mirror choice: the password/entrypwd row becomes "entrypwd=" and keeps its secret mark,
// since that flag is shared by both sides of the row.
#define ZQ_ZVP_RENAMED(qf, zf, kind, ql, zl, secret) ZQ_ZVP_KEY(zf, kind, zl, secret)
// Variadic because it swallows Q rows of both lists: four arguments in the key list, one in the
// write order. It leaves no comma behind, so a skipped row makes no empty entry.
#define ZQ_NONE(...)
#define ZQ_NAME(field) #field "=",
#define ZQ_QRX_NAME(qf, zf) ZQ_NAME(qf)
#define ZQ_ZVP_NAME(qf, zf) ZQ_NAME(zf)
// Passes on a name and an offset only, with no kind or size, so a profile field of another type
// cannot be marked as such here.
#define ZQ_PROFILE(Node, field) ProfileKey{#field "=", offsetof(Node, field)},

template <>
struct TCommandTraits<QRXGeneration> {
    using Record = _QRX_COMMAND;
    using Profile = _QRX_MULTI_STREAM;
    // TCommandExports branches on this: true makes Set pass the codec a third argument and lets
    // Update take part in overload resolution.
    static constexpr bool kHasUpdate = true;
    // A pointer to member lets shared code reach the limit without knowing whether it is called
    // nlimit or limits. Its type requires the field to be exactly int32_t.
    static constexpr int32_t Record::*kLimitField = &Record::nlimit;
    static constexpr int32_t kLimitReset = 0;

    // Q rows go through the same macro as B rows, so uniqid, cast_token and extdata are included.
    static constexpr CommandKey kKeys[] = {ZQ_COMMAND_KEYS(ZQ_QRX_KEY, ZQ_QRX_KEY, ZQ_QRX_RENAMED)};
    static constexpr std::string_view kWriteOrder[] = {ZQ_COMMAND_WRITE_ORDER(ZQ_NAME, ZQ_NAME, ZQ_QRX_NAME)};
    // Twelve fields, with the id spelled "profileid="; passthrough and attrs have no ZVP
    // counterpart.
    static constexpr ProfileKey kProfileKeys[] = {
        ZQ_PROFILE(Profile, profileid) ZQ_PROFILE(Profile, target) ZQ_PROFILE(Profile, resH)
        ZQ_PROFILE(Profile, resV) ZQ_PROFILE(Profile, fps) ZQ_PROFILE(Profile, qualityV)
        ZQ_PROFILE(Profile, soundmode) ZQ_PROFILE(Profile, freq) ZQ_PROFILE(Profile, qualityA)
        ZQ_PROFILE(Profile, baseline) ZQ_PROFILE(Profile, passthrough) ZQ_PROFILE(Profile, attrs)
    };

    static void LogProfile(const Profile& p)
    {
        // Eleven conversions for eleven arguments, matched by position, so a new field has to be
        // added to both in the same place. The profile id is not printed.
        MOX_LOGA(MOX_LOG_INFO, "profile:target=%d,(%d,%d),%d,%d[kbps],%d,%d[Hz],%d[kbps],%d,%d,%d", p.target,
                 p.resH, p.resV, p.fps, p.qualityV, p.soundmode, p.freq, p.qualityA, p.baseline, p.passthrough,
                 p.attrs);
    }
};

template <>
struct TCommandTraits<ZVPGeneration> {
    using Record = _ZVP_COMMAND;
    using Profile = _ZVP_MULTI_STREAM;
    // Every read starts from the reset values.
    static constexpr bool kHasUpdate = false;
    // The same role as nlimit in QRX, but reset to 1000 instead of 0.
    static constexpr int32_t Record::*kLimitField = &Record::limits;
    static constexpr int32_t kLimitReset = 1000;

    // ZQ_NONE removes the three Q rows, and the renamed rows give "limits=", "title=" and
    // "entrypwd=".
    static constexpr CommandKey kKeys[] = {ZQ_COMMAND_KEYS(ZQ_ZVP_KEY, ZQ_NONE, ZQ_ZVP_RENAMED)};
    static constexpr std::string_view kWriteOrder[] = {ZQ_COMMAND_WRITE_ORDER(ZQ_NAME, ZQ_NONE, ZQ_ZVP_NAME)};
    // Ten fields; the id's key is "profile_id=", with an underscore that the QRX key lacks.
    static constexpr ProfileKey kProfileKeys[] = {
        ZQ_PROFILE(Profile, profile_id) ZQ_PROFILE(Profile, target) ZQ_PROFILE(Profile, resH)
        ZQ_PROFILE(Profile, resV) ZQ_PROFILE(Profile, fps) ZQ_PROFILE(Profile, qualityV)
        ZQ_PROFILE(Profile, soundmode) ZQ_PROFILE(Profile, freq) ZQ_PROFILE(Profile, qualityA)
        ZQ_PROFILE(Profile, baseline)
    };

    static void LogProfile(const Profile& p)
    {
        // Nine conversions for nine arguments, ending at baseline.
        MOX_LOGA(MOX_LOG_INFO, "profile:target=%d,(%d,%d),%d,%d[kbps],%d,%d[Hz],%d[kbps],%d", p.target, p.resH,
                 p.resV, p.fps, p.qualityV, p.soundmode, p.freq, p.qualityA, p.baseline);
    }
};

#undef ZQ_PROFILE
#undef ZQ_ZVP_NAME
#undef ZQ_QRX_NAME
#undef ZQ_NAME
#undef ZQ_NONE
#undef ZQ_ZVP_RENAMED
#undef ZQ_ZVP_KEY
#undef ZQ_QRX_RENAMED
#undef ZQ_QRX_KEY
#undef ZQ_CMD
#undef ZQ_COMMAND_WRITE_ORDER
#undef ZQ_COMMAND_KEYS

// Counts the expanded rows: 56 shared or renamed ones plus the 3 for QRX alone. A new B or R row
// raises both this number and the next, a new Q row only this one.
static_assert(std::size(TCommandTraits<QRXGeneration>::kKeys) == 59);
static_assert(std::size(TCommandTraits<ZVPGeneration>::kKeys) == 56);
static_assert(CommandKeysAreSound(TCommandTraits<QRXGeneration>::kKeys));
static_assert(CommandKeysAreSound(TCommandTraits<ZVPGeneration>::kKeys));
// Keys and write order come from two lists edited separately, so a field added to one is not added
// to the other by itself. Comparing them here, per generation, happens at compile time.
static_assert(CommandOrderIsComplete(TCommandTraits<QRXGeneration>::kKeys, TCommandTraits<QRXGeneration>::kWriteOrder));
static_assert(CommandOrderIsComplete(TCommandTraits<ZVPGeneration>::kKeys, TCommandTraits<ZVPGeneration>::kWriteOrder));
