// The two lists a command record carries besides its fixed fields, written
// once for both generations: the stream profiles (a C-heap linked list, text
// "profileid=1&target=0&...|profileid=2&...", percent-encoded as a whole) and
// the streamer names (1024 slots of C-heap strings, text "a|b|"). Traits is a
// TCommandTraits. The lists belong to the record; only Release/ReleaseNames
// free them. No state, no lock: the caller serialises calls on one record.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CMoxLog.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/services/CCommandText.h"

template <class Traits>
class TStreamLists {
public:
    using Record = typename Traits::Record;
    using Profile = typename Traits::Profile;
    static constexpr int kSlots = QRX_COMMAND_STREAMERS;

    // out = the encoded profile list text; an empty list leaves out as it
    // was. 0.
    static uint32_t SerializeProfile(const Profile* first, CStdStrA* out)
    {
        MOX_LOGA(MOX_LOG_INFO, "start");
        CStdStrA text;
        for (const Profile* p = first; p; p = p->next) {
            if (!text.empty()) text += '|';
            AppendProfile(*p, &text);
        }
        CStdStrA encoded;
        if (!text.empty() && out && CCommandText::Encode(text, &encoded)) *out = encoded;
        MOX_LOGA(MOX_LOG_INFO, "end");
        return 0;
    }

    // Parses the profiles of the decoded text into a new list. Its first
    // valid profile replaces the list *head held (released then); a text
    // without one leaves *head as it was. 0.
    static uint32_t DeserializeProfile(const char* text, Profile** head)
    {
        if (!text || !head) return mox::kErrInvalidArgument;
        MOX_LOGA(MOX_LOG_INFO, "start");
        Profile* tail = nullptr;
        std::string_view rest(text);
        while (!rest.empty()) {
            const std::string_view piece = Cut(&rest, '|');
            if (piece.empty()) break;
            auto* node = static_cast<Profile*>(std::calloc(1, sizeof(Profile)));
            if (!node) {
                MOX_LOGA(MOX_LOG_EOPR, "memory allocation(%d)", static_cast<int>(sizeof(Profile)));
                break;
            }
            ReadProfile(piece, node);
            Traits::LogProfile(*node);
            if (!IsValid(*node)) {
                MOX_LOGA(MOX_LOG_EOPR, "invalid profile");
                std::free(node);
                continue;
            }
            if (tail) {
                tail->next = node;
            } else {
                if (*head) Release(*head);
                *head = node;
            }
            tail = node;
        }
        MOX_LOGA(MOX_LOG_INFO, "end");
        return 0;
    }

    // out = every name followed by '|'. A name holding '|' cannot travel in
    // this form and is left out. 0.
    static uint32_t SerializeStreamers(const Record* rec, CStdStrA* out)
    {
        if (!rec || !out) return mox::kErrInvalidArgument;
        MOX_LOGA(MOX_LOG_INFO, "start");
        CStdStrA text;
        for (int i = 0; i < kSlots && rec->streamers[i]; ++i) {
            if (std::strchr(rec->streamers[i], '|')) {
                MOX_LOGA(MOX_LOG_WARN, "streamer(%d) holds '|': left out", i);
                continue;
            }
            text += rec->streamers[i];
            text += '|';
        }
        *out = text;
        MOX_LOGA(MOX_LOG_INFO, "end");
        return 0;
    }

    // Stores the names of text in rec's slots from the first on (at most
    // 1024), and frees the slots behind the last one stored, so a shorter
    // list leaves no stale names. 0, or 0xFFFFFFFF for a null text or record.
    static uint32_t DeserializeStreamers(const char* text, Record* rec)
    {
        if (!text || !rec) return 0xFFFFFFFF;
        MOX_LOGA(MOX_LOG_INFO, "start");
        int stored = 0;
        std::string_view rest(text);
        while (!rest.empty() && stored < kSlots) {
            const std::string_view piece = Cut(&rest, '|');
            if (piece.empty()) break;
            char* name = static_cast<char*>(std::malloc(piece.size() + 1));
            if (!name) {
                MOX_LOGA(MOX_LOG_EOPR, "memory allocation(%d)", static_cast<int>(piece.size() + 1));
                break;
            }
            std::memcpy(name, piece.data(), piece.size());
            name[piece.size()] = '\0';
            std::free(rec->streamers[stored]);
            rec->streamers[stored++] = name;
            MOX_LOGA(MOX_LOG_INFO, "streamer=%s", name);
        }
        for (int i = stored; i < kSlots; ++i) {
            std::free(rec->streamers[i]);
            rec->streamers[i] = nullptr;
        }
        MOX_LOGA(MOX_LOG_INFO, "end");
        return 0;
    }

    // Frees node and every node after it.
    static void Release(Profile* node)
    {
        while (node) {
            Profile* next = node->next;
            std::free(node);
            node = next;
        }
    }

    // Frees every name; all slots null.
    static void ReleaseNames(Record* rec)
    {
        for (char*& name : rec->streamers) {
            std::free(name);
            name = nullptr;
        }
    }

    // Profiles whose target equals target; -1 counts every one.
    static uint32_t Count(const Profile* first, int target)
    {
        uint32_t n = 0;
        for (const Profile* p = first; p; p = p->next)
            if (target == -1 || p->target == target) ++n;
        return n;
    }

    // New copies of from's lists in to (whose own lists are not released).
    // Stops at the first allocation that fails, keeping what was copied.
    static void CopyLists(const Record& from, Record* to)
    {
        to->streams = nullptr;
        Profile** link = &to->streams;
        for (const Profile* p = from.streams; p; p = p->next) {
            auto* node = static_cast<Profile*>(std::malloc(sizeof(Profile)));
            if (!node) break;
            std::memcpy(node, p, sizeof *node);
            node->next = nullptr;
            *link = node;
            link = &node->next;
        }
        for (int i = 0; i < kSlots; ++i) to->streamers[i] = nullptr;
        for (int i = 0; i < kSlots && from.streamers[i]; ++i) {
            to->streamers[i] = strdup(from.streamers[i]);
            if (!to->streamers[i]) break;
        }
    }

private:
    static std::string_view Cut(std::string_view* rest, char separator)
    {
        const size_t at = rest->find(separator);
        const std::string_view piece = rest->substr(0, at);
        *rest = at == std::string_view::npos ? std::string_view() : rest->substr(at + 1);
        return piece;
    }

    static bool IsValid(const Profile& p) { return p.resH > 0 || p.resV > 0 || p.qualityV > 0 || p.qualityA > 0; }

    static void AppendProfile(const Profile& p, CStdStrA* text)
    {
        bool first = true;
        for (const ProfileKey& k : Traits::kProfileKeys) {
            int32_t value = 0;
            std::memcpy(&value, reinterpret_cast<const char*>(&p) + k.offset, sizeof value);
            CStdStrA field;
            field.Format("%s%.*s%d", first ? "" : "&", static_cast<int>(k.key.size()), k.key.data(), value);
            *text += field;
            first = false;
        }
    }

    static void ReadProfile(std::string_view piece, Profile* node)
    {
        while (!piece.empty()) {
            const std::string_view field = Cut(&piece, '&');
            if (field.empty()) break;
            for (const ProfileKey& k : Traits::kProfileKeys) {
                if (!field.starts_with(k.key)) continue;
                const int32_t value = CCommandText::ReadInt32(field.substr(k.key.size()));
                std::memcpy(reinterpret_cast<char*>(node) + k.offset, &value, sizeof value);
                break;
            }
        }
    }
};
