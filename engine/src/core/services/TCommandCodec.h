// The command record's codec, written once for both generations (G is
// QRXGeneration or ZVPGeneration; TCommandTraits<G> holds their differences):
// the command string "exemode=...&auth=...&...&streamers=...&streams=..." read
// into a record (Deserialize) and written from one (Serialize), the reset
// values (Init), the release of the record's lists (Uninit), and a codec of
// its own record copied deeply. CQRXCommand and CZVPCommand are this class
// under their own names.
//
// Every decoded text field is written percent-encoded (the server address,
// read as it stands, is written as it stands), and both lists are encoded as
// a whole, so '&', '%', '+' and '=' in a value survive a round trip and cannot
// add keys. Numbers saturate at their type's limits.
//
// No lock: calls work only on the record they are given; the caller
// serialises calls on one record.
#pragma once

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CMoxLog.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/services/CCommandText.h"
#include "core/services/TCommandTraits.h"
#include "core/services/TStreamLists.h"

template <class G>
class TCommandCodec {
public:
    using Traits = TCommandTraits<G>;
    using Record = typename Traits::Record;
    using Profile = typename Traits::Profile;
    using Lists = TStreamLists<Traits>;

    TCommandCodec() { Init(&m_rec); }
    TCommandCodec(const TCommandCodec& other) : TCommandCodec() { Copy(other); }
    TCommandCodec& operator=(const TCommandCodec& other)
    {
        if (this != &other) Copy(other);
        return *this;
    }
    virtual ~TCommandCodec() { Uninit(&m_rec); }

    // Every field to its reset value; lists held before are dropped, not
    // released.
    static void Init(Record* rec)
    {
        if (!rec) return;
        std::memset(rec, 0, sizeof *rec);
        rec->port = 3300;
        rec->prgmid = rec->pprgmid = rec->rprgmid = -1;
        rec->permitrelay = 1;
        rec->pc = 1;
        rec->maxWarning = 5;
        rec->cast_gop_time = 5000;
        rec->maxRetry = 8;
        rec->pd_recent = 1;
        rec->*Traits::kLimitField = Traits::kLimitReset;
    }

    // Releases the profile list and every streamer name; other fields keep
    // their values.
    static void Uninit(Record* rec)
    {
        if (!rec) return;
        if (rec->streams) Lists::Release(rec->streams);
        rec->streams = nullptr;
        Lists::ReleaseNames(rec);
    }

    // Writes the command string of rec into buf (null to measure): at most
    // size - 1 characters and a terminator, the rest of buf zeroed; nothing
    // for size 0. The length of the whole string, so a result of size or
    // more asks for a buffer of length + 1 bytes. 0 for a null record.
    static uint32_t Serialize(char* buf, int size, const Record* rec)
    {
        if (!rec) return 0;
        MOX_LOGA(MOX_LOG_INFO, "start");
        CStdStrA text;
        for (size_t index : kWriteIndex) {
            const CommandKey& k = Traits::kKeys[index];
            if (!text.empty()) text += '&';
            text.append(k.key.data(), k.key.size());
            AppendValue(*rec, k, &text);
        }
        if (buf && size > 0) {
            const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
            std::memcpy(buf, text.data(), n);
            std::memset(buf + n, 0, static_cast<size_t>(size) - n);
        }
        MOX_LOGA(MOX_LOG_INFO, "end");
        return static_cast<uint32_t>(text.size());
    }
    uint32_t Serialize(char* buf, int size) const { return Serialize(buf, size, &m_rec); }

    // Fills rec from text; with reset, from the reset values (lists held
    // before are dropped, not released), otherwise keeping every field the
    // text does not name. 0; 0xE0000001 for a null text or record, 0xFFFFFFFF
    // when the working copy cannot be had (rec untouched).
    static uint32_t Deserialize(const char* text, Record* rec, bool reset)
        requires Traits::kHasUpdate
    {
        return Read(text, rec, reset);
    }
    // ZVP reads always start from the reset values.
    static uint32_t Deserialize(const char* text, Record* rec)
        requires(!Traits::kHasUpdate)
    {
        return Read(text, rec, true);
    }
    // The codec's own record, from the reset values; its lists are released
    // first.
    uint32_t Deserialize(const char* text)
    {
        if (!text) return mox::kErrInvalidArgument;
        Uninit(&m_rec);
        return Read(text, &m_rec, true);
    }

    static uint32_t EncodeParam(const char* s, char** out) { return CCommandText::EncodeParam(s, out); }
    static uint32_t DecodeParam(const char* s, char** out) { return CCommandText::DecodeParam(s, out); }
    static void DecodeParam(char* s) { CCommandText::DecodeParam(s); }

    static uint32_t SerializeProfile(const Profile* first, CStdStrA* out) { return Lists::SerializeProfile(first, out); }
    static uint32_t DeserializeProfile(const char* text, Profile** head) { return Lists::DeserializeProfile(text, head); }
    static uint32_t SerializeStreamers(const Record* rec, CStdStrA* out) { return Lists::SerializeStreamers(rec, out); }
    static uint32_t DeserializeStreamers(const char* text, Record* rec) { return Lists::DeserializeStreamers(text, rec); }
    static void releaseStreamProfile(Profile* node) { Lists::Release(node); }
    // Profiles of the codec's own record with this target; -1 counts all.
    uint32_t GetProfileCount(int target) const { return Lists::Count(m_rec.streams, target); }

    const Record& Command() const { return m_rec; }
    Record& Command() { return m_rec; }

private:
    void Copy(const TCommandCodec& other)
    {
        Uninit(&m_rec);
        std::memcpy(&m_rec, &other.m_rec, sizeof m_rec);
        Lists::CopyLists(other.m_rec, &m_rec);
    }

    // The writer's order as indices into kKeys (each name is a key; checked
    // with the traits).
    static constexpr auto kWriteIndex = [] {
        std::array<size_t, std::size(Traits::kWriteOrder)> out{};
        for (size_t i = 0; i < out.size(); ++i)
            for (size_t j = 0; j < std::size(Traits::kKeys); ++j)
                if (Traits::kKeys[j].key == Traits::kWriteOrder[i]) out[i] = j;
        return out;
    }();

    template <typename T>
    static T Get(const Record& rec, const CommandKey& k)
    {
        T value;
        std::memcpy(&value, reinterpret_cast<const char*>(&rec) + k.offset, sizeof value);
        return value;
    }
    template <typename T>
    static void Put(Record* rec, const CommandKey& k, T value)
    {
        std::memcpy(reinterpret_cast<char*>(rec) + k.offset, &value, sizeof value);
    }
    static const char* TextOf(const Record& rec, const CommandKey& k)
    {
        return reinterpret_cast<const char*>(&rec) + k.offset;
    }

    static void AppendValue(const Record& rec, const CommandKey& k, CStdStrA* text)
    {
        CStdStrA value;
        switch (k.kind) {
        case CommandKind::Raw:
            value.assign(TextOf(rec, k), strnlen(TextOf(rec, k), k.size));
            break;
        case CommandKind::Text:
            // A text that cannot be encoded is written empty.
            if (!CCommandText::Encode(std::string_view(TextOf(rec, k), strnlen(TextOf(rec, k), k.size)), &value))
                value.clear();
            break;
        case CommandKind::Int32: value.Format("%d", Get<int32_t>(rec, k)); break;
        case CommandKind::Int64: value.Format("%lld", static_cast<long long>(Get<int64_t>(rec, k))); break;
        case CommandKind::Streams: (void)Lists::SerializeProfile(rec.streams, &value); break;
        case CommandKind::Streamers: {
            CStdStrA names;
            (void)Lists::SerializeStreamers(&rec, &names);
            if (!CCommandText::Encode(names, &value)) value.clear();
            break;
        }
        }
        *text += value;
    }

    static uint32_t Read(const char* text, Record* rec, bool reset)
    {
        if (!text || !rec) return mox::kErrInvalidArgument;
        MOX_LOGA(MOX_LOG_INFO, "start");
        if (reset) Init(rec);
        std::string_view rest(text);
        while (!rest.empty()) {
            const size_t amp = rest.find('&');
            const std::string_view piece = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            if (piece.empty()) continue;
            for (const CommandKey& k : Traits::kKeys) {
                if (!piece.starts_with(k.key)) continue;
                Store(rec, k, piece.substr(k.key.size()));
                break;
            }
        }
        MOX_LOGA(MOX_LOG_INFO, "end");
        return 0;
    }

    static void Store(Record* rec, const CommandKey& k, std::string_view value)
    {
        switch (k.kind) {
        case CommandKind::Int32: {
            const int32_t n = CCommandText::ReadInt32(value);
            Put(rec, k, n);
            MOX_LOGA(MOX_LOG_INFO, "%s=%d", k.label, n);
            return;
        }
        case CommandKind::Int64: {
            const int64_t n = CCommandText::ReadInt64(value);
            Put(rec, k, n);
            MOX_LOGA(MOX_LOG_INFO, "%s=%lld", k.label, static_cast<long long>(n));
            return;
        }
        case CommandKind::Raw:
        case CommandKind::Text: {
            CStdStrA decoded;
            if (k.kind == CommandKind::Raw)
                decoded.assign(value.data(), value.size());
            else if (!CCommandText::Decode(value, &decoded))
                return;  // keeps its old text
            char* field = reinterpret_cast<char*>(rec) + k.offset;
            const size_t n = std::min(std::min(decoded.size(), strnlen(decoded.c_str(), decoded.size())), k.size - 1);
            std::memcpy(field, decoded.data(), n);
            std::memset(field + n, 0, k.size - n);
            if (k.secret)
                MOX_LOGA(MOX_LOG_INFO, "%s", k.label);
            else
                MOX_LOGA(MOX_LOG_INFO, "%s=%s", k.label, field);
            return;
        }
        case CommandKind::Streams: {
            CStdStrA decoded;
            if (!CCommandText::Decode(value, &decoded)) return;
            MOX_LOGA(MOX_LOG_INFO, "%s=%s", k.label, decoded.c_str());
            (void)Lists::DeserializeProfile(decoded.c_str(), &rec->streams);
            return;
        }
        case CommandKind::Streamers: {
            CStdStrA decoded;
            if (!CCommandText::Decode(value, &decoded)) return;
            MOX_LOGA(MOX_LOG_INFO, "%s=%s", k.label, decoded.c_str());
            (void)Lists::DeserializeStreamers(decoded.c_str(), rec);
            return;
        }
        }
    }

    Record m_rec;
};
