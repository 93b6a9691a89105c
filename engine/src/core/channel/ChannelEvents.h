// What a channel tells the program that uses it: the event codes of the
// channel callback, the stop reasons that the quit event carries, and the
// viewer-stop type that VIEWER_STOP(_EX) tells the server. One table for both
// generations.
#pragma once

#include <cstdint>

// The channel callback: (callback parameter, handle cell, event, data). The
// cell holds a pointer to the channel; the return value is ignored.
using ChannelEventCallback = int (*)(void* param, void* handle, unsigned short event, void* data);

enum class EChannelEvent : uint16_t {
    Alert = 0x006,            // data: alert record, first field the u32 code
    Quit = 0x101,             // data: int* stop reason
    InfoChanged = 0x108,      // data: null
    SysNotice = 0x10C,        // data: notice record
    SubChannelEnded = 0x10F,  // data: int*
    SwitchDone = 0x110,       // data: the handle
    QualityUp = 0x111,        // data: null
    QualityDown = 0x112,      // data: null
    SwitchStarting = 0x113,   // data: null
    SwitchFailed = 0x114,     // data: null
    Suspended = 0x120,        // data: null
    Resumed = 0x140,          // data: null
};

// Why a channel stopped. The caller of the C interface may pass any other
// value, which travels unchanged; 0 raises no quit event.
enum class EStopReason : int {
    Silent = 0,           // Close, the caster's own stop, a master's sub-channels
    BroadcastStopped = 1,  // BRStop, BRStopEx with any code but 0xE0000021
    WorkerFailed = 3,     // Error
    BroadcastBlocked = 6,  // BlockBR
    ViewerBlocked = 7,    // BlockVW
    Alert = 11,           // Alert
    CallerStop = 15,      // from the C interface, viewer-stop type 1
    CallerStopType2 = 16,  // from the C interface, viewer-stop type 2
    Terminated = 18,      // TerminateBR
    BroadcastStopCode = 22,  // BRStopEx with 0xE0000021
};

namespace channel {

// The BROADCAST_STOP_EX code that gives reason 22.
constexpr uint32_t kStopCodeReason22 = 0xE0000021;
// Alert codes with which a viewer may ask for a restore.
constexpr uint32_t kAlertRestoreA = 0xE0000101;
constexpr uint32_t kAlertRestoreB = 0xE0000019;
// A job or query refused or unusable (also: the capability is not there).
constexpr uint32_t kErrRefused = 0xE0000000;
// The network mode is -1 (disconnected): the channel cannot announce itself.
constexpr uint32_t kErrDisconnected = 0xE0000210;

constexpr int ToInt(EStopReason r) { return static_cast<int>(r); }

// The reason BRStopEx stops with for a server's stop code.
constexpr int StopReasonForCode(uint32_t code)
{
    return ToInt(code == kStopCodeReason22 ? EStopReason::BroadcastStopCode : EStopReason::BroadcastStopped);
}

// The viewer-stop type that VIEWER_STOP(_EX) carries for a stop reason.
constexpr uint32_t ViewerStopTypeOf(int reason)
{
    switch (reason) {
    case ToInt(EStopReason::ViewerBlocked):
    case ToInt(EStopReason::CallerStop):
        return 1;
    case ToInt(EStopReason::CallerStopType2):
        return 2;
    default:
        return 0;
    }
}

}  // namespace channel
