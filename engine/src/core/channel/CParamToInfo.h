// A broadcast description from a channel-parameter record, for the create
// and set calls that take one: the media settings, the texts and the option
// bits the record's switches name. Every other field stays as the caller
// zeroed it.
#pragma once

#include <cstdint>
#include <cstring>

#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_command.h"

class CParamToInfo {
public:
    static void Fill(const _QRX_CHANNEL_PARAM& p, _CHANNEL_INFO* info)
    {
        info->resH = static_cast<uint16_t>(p.resH);
        info->resV = static_cast<uint16_t>(p.resV);
        info->qV = static_cast<uint16_t>(p.qualityV);
        info->fps = static_cast<uint16_t>(p.fps);
        info->sound = static_cast<uint8_t>(p.soundmode);
        info->freq = static_cast<uint8_t>(p.freq);
        info->qA = static_cast<uint16_t>(p.qualityA);
        info->cat = static_cast<uint16_t>(p.cat);
        info->maxVw = static_cast<uint16_t>(p.limits);
        info->maxWarning = static_cast<uint8_t>(p.maxWarning);
        // As strncpy: the text up to its NUL, zero-filled; a full field keeps no NUL.
        CopyText(info->title, sizeof(info->title), p.title, sizeof(p.title));
        CopyText(info->desc, sizeof(info->desc), p.desc, sizeof(p.desc));
        // At most 11 characters: the field stays NUL-terminated.
        CopyText(info->entrypwd, sizeof(info->entrypwd), p.entrypwd, sizeof(info->entrypwd) - 1);
        uint64_t bropt = 0;
        const struct {
            int32_t value;
            uint64_t bit;
        } switches[] = {
            {p.hidden, ZORVQRX_BROPT_HIDDEN},
            {p.login, ZORVQRX_BROPT_LOGIN},
            {p.permitrelay, ZORVQRX_BROPT_PERMIT_RELAY},
            {p.nochat, ZORVQRX_BROPT_NO_CHAT},
            {p.special, ZORVQRX_BROPT_SPECIAL},
            {p.nosave, ZORVQRX_BROPT_NO_SAVE},
            {p.geoblock, ZORVQRX_BROPT_GEO_BLOCK},
            {p.src_hidden, ZORVQRX_BROPT_SOURCE_HIDDEN},
            {p.mobile, ZORVQRX_BROPT_MOBILE},
            {p.multibps, ZORVQRX_BROPT_MULTI_BITRATE},
        };
        for (const auto& s : switches)
            if (s.value != 0) bropt |= s.bit;
        info->bropt = bropt;
    }

    CParamToInfo() = delete;

private:
    static void CopyText(char* dst, size_t dstSize, const char* src, size_t srcMax)
    {
        const size_t n = strnlen(src, srcMax < dstSize ? srcMax : dstSize);
        std::memset(dst, 0, dstSize);
        std::memcpy(dst, src, n);
    }
};
