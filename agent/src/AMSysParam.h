// The agent's 19 system parameters, tuned by the service's parameter document
// ("TKR_PARAM", one child element per parameter, decimal text) that Update
// fetches from the deployment's host. Values are published whole: Update and
// Parse work on a scratch copy and replace the set under the lock, so a
// reader on another thread sees the old set or the new one, never a mix.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

enum ENUM_TKR_SYS_PARAM {
    TKR_UPDATE_MODE = 0,
    TKR_UPDATE_PERIOD,
    TKR_SYS_PARAM_PERIOD,
    TKR_LOG_REFRESH_PERIOD,
    TKR_LOG_LIMIT_DAY,
    TKR_PERIOD_TIME_SPAN,
    TKR_MEM_OPTIMIZE_PERIOD,
    TKR_MEM_OPTIMIZE_TRIGGER,
    TKR_STM_PLY_AUTH,
    TKR_STM_USE_RTMP,
    TKR_STM_KEEPALIVE_PERIOD,
    TKR_STM_BUFFERING,
    TKR_STM_RECONNECT_PERIOD,
    TKR_STM_CACHING,
    TKR_STM_CACHING_PERIOD,
    TKR_STM_CHECK_LIB,
    TKR_EXTEND_KEEPALIVE,
    TKR_STM_USE_WEBRTC,
    TKR_STM_USE_HLS,
    TKR_SYS_PARAM_COUNT
};

extern const wchar_t* const g_sysParamName[TKR_SYS_PARAM_COUNT];

class AMSysParam {
public:
    using Values = std::array<int32_t, TKR_SYS_PARAM_COUNT>;

    AMSysParam() : values_(Defaults()) {}
    static AMSysParam* Instance();

    static Values Defaults();
    static const wchar_t* GetParamName(ENUM_TKR_SYS_PARAM index);
    // Reads the document's values over values. 0, or -1 (values untouched)
    // when it is no XML or its root is not "TKR_PARAM".
    static int ParseInto(const wchar_t* text, Values& values);
    // The deployment's host ("production" unless deploy names another
    // exactly) and the document's path on it.
    static void Location(const char* deploy, const char** host, const char** path);

    void SetDefault();
    // Fetches and applies the document; every value not in it (all of them
    // when the fetch fails) returns to its default. A fetch ends early once
    // *stop (when given) becomes true; nothing is applied then.
    void Update(const std::atomic<bool>* stop = nullptr);
    int Parse(const wchar_t* text);

    int32_t Get(ENUM_TKR_SYS_PARAM index) const;
    Values Snapshot() const;

    AMSysParam(const AMSysParam&) = delete;
    AMSysParam& operator=(const AMSysParam&) = delete;

private:
    void Publish(const Values& values);

    mutable std::mutex lock_;
    Values values_;  // guarded by lock_
};
