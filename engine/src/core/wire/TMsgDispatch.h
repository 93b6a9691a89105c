// The per-generation dispatch table, indexed by message code: the code's
// entry of CMsgTypeTable, the writer and reader slots that the generation may
// use (from its roles) and their names for log lines.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>

#include "core/wire/CMsgTypeTable.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgHandlers.h"

template <class G>
struct TMsgSlot {
    const MsgTypeInfo* info = nullptr;
    TMsgWriter<G> write = nullptr;  // null: Create refuses the code
    uint8_t writeNeeds = 0;
    TMsgReader<G> read = nullptr;   // null: Process refuses the code
    uint8_t readNeeds = 0;
    bool media = false;             // VIDEO_DATA / AUDIO_DATA
    char writerName[48] = {};
    char readerName[48] = {};
};

template <class G>
class TMsgDispatch {
public:
    // The slot of a code; null for a code outside the table.
    static const TMsgSlot<G>* Find(uint16_t code);

private:
    using Table_t = std::array<TMsgSlot<G>, CMsgTypeTable::kCodeLimit>;

    static const Table_t& Table();
    static Table_t Build();
};

// Defined out of the class, so not inline: the table and every handler it names
// are compiled once per generation, by the codec's own source, not again in
// each source that creates or processes a message.
template <class G>
const TMsgSlot<G>* TMsgDispatch<G>::Find(uint16_t code)
{
    if (code >= CMsgTypeTable::kCodeLimit) return nullptr;
    const TMsgSlot<G>& s = Table()[code];
    return s.info ? &s : nullptr;
}

template <class G>
const typename TMsgDispatch<G>::Table_t& TMsgDispatch<G>::Table()
{
    static const Table_t table = Build();
    return table;
}

template <class G>
typename TMsgDispatch<G>::Table_t TMsgDispatch<G>::Build()
{
    Table_t t{};
    for (const MsgTypeInfo* i = CMsgTypeTable::Begin(); i != CMsgTypeTable::End(); ++i) {
        TMsgSlot<G>& s = t[i->code];
        const uint8_t roles = i->roles[G::kIndex];
        const TMsgHandler<G> h = TMsgHandlers<G>::For(i->code);
        s.info = i;
        s.media = (roles & MSG_ROLE_FRAME) != 0;
        if (roles & MSG_ROLE_W) {
            s.write = h.write;
            s.writeNeeds = h.writeNeeds;
            assert(s.write != nullptr);
        }
        if (roles & (MSG_ROLE_R | MSG_ROLE_FRAME)) {
            s.read = h.read;
            s.readNeeds = h.readNeeds;
            assert(s.read != nullptr);
        }
        const char* prefix = (i->flags & MSG_FLAG_NO_PREFIX) ? "" : G::kPrefix;
        std::snprintf(s.writerName, sizeof(s.writerName), "create_%s%s", prefix, i->name);
        std::snprintf(s.readerName, sizeof(s.readerName), "process_%s%s", prefix, i->name);
    }
    return t;
}

// Compiled in CQRXMsg.cpp and CZVPMsg.cpp.
extern template class TMsgDispatch<QRXGeneration>;
extern template class TMsgDispatch<ZVPGeneration>;
