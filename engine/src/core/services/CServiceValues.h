// The numeric values of a generation's service record: default ports, the
// values the service pushes (maximum relays, bandwidth weighting factor,
// peer-to-peer-mode word, the two logging switches, the probe's upload size)
// and the operation-mode word given at initialise. Each is one word, written
// and read whole without a lock (relaxed atomics). The two generations differ
// only in two initial values, which their records pass in.
#pragma once

#include <atomic>
#include <cstdint>

// Operation-mode bits (the same on both sides).
namespace opmode {
// Bit 0: a reduced engine: only the parameter task, no candidates and no
// self-notify, shorter queue floors, service requests flagged 0x02.
constexpr uint32_t kBit0 = 0x00000001;
// Bit 1: an established channel may be acquired again; queue limits below the floors.
constexpr uint32_t kBit1 = 0x00000002;
constexpr uint32_t kVandelApi = 0x00000004;       // bit 2
constexpr uint32_t kEnvCbt = 0x10000000;          // bit 28
constexpr uint32_t kEnvSandbox = 0x20000000;      // bit 29
constexpr uint32_t kEnvDev = 0x40000000;          // bit 30
}  // namespace opmode

// Peer-to-peer-mode bits pushed by the service.
namespace p2pmode {
constexpr uint32_t kApplyRedirect = 0x00000004;     // bit 2
constexpr uint32_t kHalfCooling = 0x00000008;       // bit 3
constexpr uint32_t kPushPeerAlways = 0x00000010;    // bit 4
constexpr uint32_t kCrc = 0x00000040;               // bit 6
constexpr uint32_t kBit7 = 0x00000080;              // bit 7: candidate selection and sub-stream readers
constexpr uint32_t kFetchParams = 0x00000100;       // bit 8
constexpr uint32_t kCandidateQuery26 = 0x00000200;  // bit 9
constexpr uint32_t kOpenStep15 = 0x00008000;        // bit 15
constexpr uint32_t kBrOpt2000 = 0x00010000;         // bit 16
constexpr uint32_t kLimitSubStreams = 0x00100000;   // bit 20
constexpr uint32_t kIspEveryRun = 0x00200000;       // bit 21
constexpr uint32_t kIspBonus = 0x00400000;          // bit 22
constexpr uint32_t kNoP2PHonoured = 0x02000000;     // bit 25
}  // namespace p2pmode

class CServiceValues {
public:
    CServiceValues(uint32_t p2pMode, int32_t sendStatus);

    uint16_t GetRedirServerDefaultPort() const { return m_redirPort.load(std::memory_order_relaxed); }
    void SetRedirServerDefaultPort(uint16_t port) { m_redirPort.store(port, std::memory_order_relaxed); }
    uint16_t GetMediaServerDefaultPort() const { return m_mediaPort.load(std::memory_order_relaxed); }
    void SetMediaServerDefaultPort(uint16_t port) { m_mediaPort.store(port, std::memory_order_relaxed); }
    int32_t GetMaxRelays() const { return m_maxRelays.load(std::memory_order_relaxed); }
    void SetMaxRelays(int32_t n) { m_maxRelays.store(n, std::memory_order_relaxed); }
    float GetBandwidthWeightingFactor() const { return m_factor.load(std::memory_order_relaxed); }
    void SetBandwidthWeightingFactor(float f) { m_factor.store(f, std::memory_order_relaxed); }
    uint32_t GetP2PMode() const { return m_p2pMode.load(std::memory_order_relaxed); }
    void SetP2PMode(uint32_t mode) { m_p2pMode.store(mode, std::memory_order_relaxed); }
    int32_t GetSendLog() const { return m_sendLog.load(std::memory_order_relaxed); }
    void SetSendLog(int32_t v) { m_sendLog.store(v, std::memory_order_relaxed); }
    int32_t GetSendStatus() const { return m_sendStatus.load(std::memory_order_relaxed); }
    void SetSendStatus(int32_t v) { m_sendStatus.store(v, std::memory_order_relaxed); }
    int32_t GetPayloadSizeForUpload() const { return m_uploadSize.load(std::memory_order_relaxed); }
    void SetPayloadSizeForUpload(int32_t n) { m_uploadSize.store(n, std::memory_order_relaxed); }
    uint32_t GetOpMode() const { return m_opMode.load(std::memory_order_relaxed); }
    void SetOpMode(uint32_t mode) { m_opMode.store(mode, std::memory_order_relaxed); }

    bool DoWeSendLog() const { return GetSendLog() != 0; }
    bool DoWeSendStatus() const { return GetSendStatus() != 0; }

protected:
    // Every value back to its initial one (the records' ResetForTest).
    void ResetValues();

private:
    // Initial values common to both generations.
    static constexpr uint16_t kInitialPort = 3300;
    static constexpr int32_t kInitialMaxRelays = 5;
    static constexpr float kInitialFactor = 1.5f;
    static constexpr int32_t kInitialSendLog = 0;
    static constexpr int32_t kInitialUploadSize = 0x80000;
    static constexpr uint32_t kInitialOpMode = 0;

    const uint32_t m_initialP2PMode;
    const int32_t m_initialSendStatus;
    std::atomic<uint16_t> m_redirPort{kInitialPort};
    std::atomic<uint16_t> m_mediaPort{kInitialPort};
    std::atomic<int32_t> m_maxRelays{kInitialMaxRelays};
    std::atomic<float> m_factor{kInitialFactor};
    std::atomic<uint32_t> m_p2pMode;
    std::atomic<int32_t> m_sendLog{kInitialSendLog};
    std::atomic<int32_t> m_sendStatus;
    std::atomic<int32_t> m_uploadSize{kInitialUploadSize};
    std::atomic<uint32_t> m_opMode{kInitialOpMode};
};
