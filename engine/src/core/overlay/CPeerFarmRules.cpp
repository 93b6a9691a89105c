/*
 * Matches one list entry against the skip rules and reports the first that applies. MinKbps
 * supplies the minimum that Judge reads from the Context, and Name turns the answer into log text.
 * No state is kept between calls.
 */
#include "core/overlay/CPeerFarmRules.h"

int CPeerFarmRules::MinKbps(const std::vector<int>& kbps)
{
    int min = 0;
    for (int k : kbps)
        if (k != 0 && (min == 0 || k < min)) min = k;
    return min;
}

CPeerFarmRules::ESkip CPeerFarmRules::Judge(const Entry& e, const Context& c, ILookups& look)
{
    // A minimum of 0 means the list has no known bitrate and turns this test off.
    if (c.minKbps != 0 && e.kbps > c.minKbps) return ESkip::NotNecessary;
    if (look.Watching(e.chid)) return ESkip::NowWatching;
    if (e.parent != -1 && look.WatchingChildOf(e.parent)) return ESkip::MySibling;
    if (look.Relaying(e.chid)) return ESkip::Already;
    if (e.parent != -1 && look.RelayingChildOf(e.parent)) return ESkip::AlreadySameParent;
    // With threshold 2 and modulus 2, a one-entry list is split: sid 7 keeps chid 5 (1 == 1) and
    // skips chid 4 (0 != 1).
    if (c.splitShortLists && c.listSize < static_cast<size_t>(c.listThreshold > 0 ? c.listThreshold : 0) &&
        c.modulus > 0 && e.chid % c.modulus != c.sid % c.modulus)
        return ESkip::NotForMe;
    return ESkip::None;
}

const char* CPeerFarmRules::Name(ESkip s)
{
    switch (s) {
    case ESkip::NotNecessary: return "skip:not necessary";
    case ESkip::NowWatching: return "skip:now watching";
    case ESkip::MySibling: return "skip:my sibling";
    case ESkip::Already: return "skip:already";
    case ESkip::AlreadySameParent: return "skip:already same parent";
    case ESkip::NotForMe: return "skip:not for me";
    case ESkip::None: break;
    }
    return "OK";
}
