// A broadcast caller's description with two media types, for the caster
// tests and the broadcast fuzz target (no test framework needed).
#pragma once

#include <cstring>

#include "zorvqrx/zorvqrx_channel.h"

namespace castertest {

// A caller's description with two media types (the caller owns the records).
struct Description {
    _CHANNEL_INFO info{};
    _ZQMS_AMMediaType video{}, audio{};
    _ZQMS_AMMediaType* list[2] = {&video, &audio};
    unsigned char videoFormat[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    Description()
    {
        std::strcpy(info.title, "caster title");
        std::strcpy(info.desc, "caster description");
        std::strcpy(info.uniqid, "uniq-1");
        std::strcpy(info.svctype, "live");
        info.cat = 3;
        info.maxVw = 50;
        info.maxWarning = 2;
        info.resH = 1280;
        info.resV = 720;
        info.qV = 2000;
        info.fps = 30;
        info.sound = 1;
        info.freq = 44;
        info.qA = 128;
        info.playlist = 9;
        video.majorType[0] = 0x76;
        video.formatLength = sizeof(videoFormat);
        video.formatBlock = videoFormat;
        audio.majorType[0] = 0x61;
        info.mediaTypeCount = 2;
        info.mediaTypes = list;
    }
    Description(const Description&) = delete;
    Description& operator=(const Description&) = delete;
};

}  // namespace castertest
