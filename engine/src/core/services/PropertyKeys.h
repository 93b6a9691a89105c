// The keys of the property strings in use, each spelt once. A key is ASCII
// and comes in both widths: the narrow forms of the property-string codec
// take .a, the others .w.
//
//   PEER_NOTIFY(_EX), to the server:  BWUP BWDN NSERVING ID NICKNAME ATTR PORT
//                                     SVRSTREAM DEPTH NCURRENT USTAT ISPINDEX
//                                     IPV4 IPV6
//   INFO_RES, peer to prober:         FSEQ LSEQ DEPTH NSERVING UCPU UMEM ATTR
//                                     ISPINDEX
//   BROADCAST_INFO, caster to viewers: CAT MV MAXWARNING BOPT RESHOR RESVER
//                                     QUALITYV FPS PLAYLIST TITLE DESC PWD
#pragma once

#include <cstddef>

struct CPropKey {
    static constexpr size_t kMaxLength = 15;
    char a[kMaxLength + 1] = {};
    wchar_t w[kMaxLength + 1] = {};

    template <size_t N>
    consteval CPropKey(const char (&name)[N])
    {
        static_assert(N >= 2 && N <= kMaxLength + 1, "a key of 1 to 15 characters");
        for (size_t i = 0; i < N; ++i) {
            a[i] = name[i];
            w[i] = static_cast<wchar_t>(name[i]);
        }
    }
};

namespace propkey {

// Shared by PEER_NOTIFY and INFO_RES.
inline constexpr CPropKey kNServing{"NSERVING"};
inline constexpr CPropKey kAttr{"ATTR"};
inline constexpr CPropKey kDepth{"DEPTH"};
inline constexpr CPropKey kIspIndex{"ISPINDEX"};

// PEER_NOTIFY(_EX).
inline constexpr CPropKey kBwUp{"BWUP"};
inline constexpr CPropKey kBwDn{"BWDN"};
inline constexpr CPropKey kId{"ID"};
inline constexpr CPropKey kNickname{"NICKNAME"};
inline constexpr CPropKey kPort{"PORT"};
inline constexpr CPropKey kSvrStream{"SVRSTREAM"};
inline constexpr CPropKey kNCurrent{"NCURRENT"};
inline constexpr CPropKey kUStat{"USTAT"};
inline constexpr CPropKey kIpv4{"IPV4"};
inline constexpr CPropKey kIpv6{"IPV6"};

// INFO_RES.
inline constexpr CPropKey kFSeq{"FSEQ"};
inline constexpr CPropKey kLSeq{"LSEQ"};
inline constexpr CPropKey kUCpu{"UCPU"};
inline constexpr CPropKey kUMem{"UMEM"};

// BROADCAST_INFO.
inline constexpr CPropKey kCat{"CAT"};
inline constexpr CPropKey kMv{"MV"};
inline constexpr CPropKey kMaxWarning{"MAXWARNING"};
inline constexpr CPropKey kBOpt{"BOPT"};
inline constexpr CPropKey kResHor{"RESHOR"};
inline constexpr CPropKey kResVer{"RESVER"};
inline constexpr CPropKey kQualityV{"QUALITYV"};
inline constexpr CPropKey kFps{"FPS"};
inline constexpr CPropKey kPlaylist{"PLAYLIST"};
inline constexpr CPropKey kTitle{"TITLE"};
inline constexpr CPropKey kDesc{"DESC"};
inline constexpr CPropKey kPwd{"PWD"};

}  // namespace propkey
