// Which entry of a programme's channel list this node relays: only the
// lowest bitrate, nothing it watches or relays already or whose parent it
// watches or relays, and on a short list only the entries whose channel id
// matches its own sid modulo m, so that the viewers of one programme split
// the relays between them. The first rule that applies decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CPeerFarmRules {
public:
    enum class ESkip { None, NotNecessary, NowWatching, MySibling, Already, AlreadySameParent, NotForMe };

    // The lookups the rules ask for, each only when the rules before it passed.
    class ILookups {
    public:
        virtual ~ILookups() = default;
        virtual bool Watching(int64_t chid) = 0;         // a registered channel of that id
        virtual bool WatchingChildOf(int64_t parent) = 0;  // a registered channel of that parent
        virtual bool Relaying(int64_t chid) = 0;
        virtual bool RelayingChildOf(int64_t parent) = 0;
    };

    struct Entry {
        int64_t chid = -1;
        int64_t parent = -1;
        int kbps = 0;
    };
    struct Context {
        int minKbps = 0;        // MinKbps of the list
        size_t listSize = 0;
        int listThreshold = 2;  // lists shorter than this are split
        int modulus = 2;
        int64_t sid = 0;
        bool splitShortLists = true;
    };

    // The lowest non-zero bitrate, 0 when there is none.
    static int MinKbps(const std::vector<int>& kbps);
    static ESkip Judge(const Entry& e, const Context& c, ILookups& look);
    // The log text of a rule ("skip:not necessary", ...).
    static const char* Name(ESkip s);

    CPeerFarmRules() = delete;
};
