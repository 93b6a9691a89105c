// The network and logging exports of one generation, written once: peer
// bandwidth, network mode, adaptive quality and IPv6 switches, the HTTP log
// lines and the form POST. QRXNetworkExports.cpp and mox/ZVPNetworkExports.cpp
// are thin C wrappers around it; func is the export's name for the log lines.
//
// N provides:
//   using Generation = QRXGeneration or ZVPGeneration;
//   static constexpr const char* kLogFile;        // file name of the log lines
//   static std::atomic<int32_t>& NetMode();       // g_netMode, g_zvp_netMode
//   static constexpr bool kChecksUPnP;            // a new mode below 2 runs the UPnP check
//   static void CheckUPnP();                      // (only when kChecksUPnP)
//   static CNetCapacity& Capacity();
//   static bool SendStatus();                     // the service's send-status value != 0
//   static CStdStrW LogHost();                    // empty when no log host is configured
//   static CHttpLogSender& LogSender();
//
// The network mode is one atomic word: written by the caller's thread, read
// by engine threads, which take whatever value they see.
#pragma once

#include <atomic>
#include <cstdint>

#include "CMoxLog.h"
#include "CStdStr.h"
#include "core/services/CHttpFormPost.h"
#include "core/services/CHttpLogSender.h"
#include "core/services/CNetCapacity.h"
#include "core/services/CTextCodec.h"
#include "core/services/IEngineTasks.h"
#include "core/services/TEngineServices.h"
#include "core/wire/MsgLog.h"

template <class N>
class TNetworkExports {
public:
    using G = typename N::Generation;

    // Measured peer rates in kbit/s (at most 102400).
    static uint32_t GetPeerUpBW() { return N::Capacity().GetPeerUpBW(); }
    static uint32_t GetPeerDnBW() { return N::Capacity().GetPeerDnBW(); }

    static int GetNetworkMode() { return N::NetMode().load(); }

    // Stores the mode; between initialise and finalise a change also runs
    // the UPnP check (QRX, modes below 2) and makes the bandwidth task clear
    // the measured rates and run at the next tick.
    static void SetNetworkMode(int mode, const char* func)
    {
        const int32_t old = N::NetMode().exchange(mode);
        MSG_LOGA(MOX_LOG_INFO, N::kLogFile, func, "netMode=%d(%d)", mode, old);
        if (mode == old || !TEngineServices<G>::Running()) return;
        MSG_LOGA(MOX_LOG_INFO, N::kLogFile, func, "changed(=>%d)", mode);
        if constexpr (N::kChecksUPnP) {
            if (mode < 2) N::CheckUPnP();
        }
        if (IEngineTasks* tasks = TEngineServices<G>::Tasks()) tasks->ResetBandwidth();
    }

    // The overlay manager's adaptive option: 1 on, -1 off. No manager:
    // nothing happens.
    static void EnableAdaptive(bool on) { ApplyAdaptiveOption(on ? 1 : -1); }
    static void SetAdaptiveOption(int option, const char* func)
    {
        MSG_LOGA(MOX_LOG_INFO, N::kLogFile, func, "opt=%d", option);
        ApplyAdaptiveOption(option);
    }

    // The capacity logs both switches.
    static void EnableIPV6Check(bool on) { N::Capacity().EnableIPv6Check(on); }
    static void SetIPV6Enabled(bool on) { N::Capacity().SetIPV6Enabled(on); }

    // Hands the line to the log sender unless force is 0 and the service's
    // send-status value is 0, or no log host is configured (0 then). 0, or
    // the failure to start the sender's thread.
    static int SendHttpLogEx(const CStdStrW& query, int force)
    {
        if (force == 0 && !N::SendStatus()) return 0;
        if (N::LogHost().empty()) return 0;
        return N::LogSender().Post(query);
    }
    static void SendHttpLogW(const wchar_t* query)
    {
        if (query == nullptr) return;
        (void)SendHttpLogEx(CStdStrW(query), 0);
    }
    // query is UTF-8.
    static void SendHttpLogA(const char* query)
    {
        if (query == nullptr) return;
        const CStdStrA utf8(query);
        CStdStrW wide;
        if (CTextCodec::ConvertFromUTF8(&utf8, &wide) != 0) return;
        (void)SendHttpLogEx(wide, 0);
    }

    static uint32_t HTTPSendPost(const char* host, const char* path, const unsigned char* data, int length,
                                 const char* func)
    {
        return CHttpFormPost::Send(host, path, data, length, N::kLogFile, func);
    }

private:
    static void ApplyAdaptiveOption(int option)
    {
        if (TOverlayManager<G>* manager = TEngineServices<G>::OverlayManager()) manager->SetAdaptiveOption(option);
    }
};
