/*
 * Resolves a setting by looking first at the override, then at the value taken from the
 * environment, then at the compiled-in row of kTable. The enum value is the index into the table
 * and into both value arrays, so their order must agree, which the static_asserts check while
 * compiling. The environment snapshot is filled once under call_once and read without a lock
 * afterwards; overrides sit behind s_lock because Set may replace them at run time. GetA and
 * GetCount both start from Get, so they follow the same precedence.
 */
#include "CEngineSettings.h"

#include <array>
#include <cerrno>
#include <cwchar>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "CServiceValues.h"

namespace {

// One row per setting, in the order of EEngineSetting: the variable a user
// sets and the compiled-in default.
struct SettingRow {
    EEngineSetting which;
    const char* envName;
    const wchar_t* defaultValue;
};

constexpr SettingRow kTable[] = {
    {EEngineSetting::ParamFileHost, "ZORVQRX_PARAM_FILE_HOST", L"param.zorvqrx.invalid"},
    {EEngineSetting::QRXRedirHostProduction, "ZORVQRX_QRX_REDIR_HOST_PRODUCTION", L"redir.zorvqrx.invalid"},
    {EEngineSetting::QRXRedirHostCbt, "ZORVQRX_QRX_REDIR_HOST_CBT", L"redir-cbt.zorvqrx.invalid"},
    {EEngineSetting::QRXRedirHostSandbox, "ZORVQRX_QRX_REDIR_HOST_SANDBOX", L"redir-sandbox.zorvqrx.invalid"},
    {EEngineSetting::QRXRedirHostDev, "ZORVQRX_QRX_REDIR_HOST_DEV", L"redir-dev.zorvqrx.invalid"},
    {EEngineSetting::QRXApiHostProduction, "ZORVQRX_QRX_API_HOST_PRODUCTION", L"api.zorvqrx.invalid"},
    {EEngineSetting::QRXApiHostCbt, "ZORVQRX_QRX_API_HOST_CBT", L"api-cbt.zorvqrx.invalid"},
    {EEngineSetting::QRXApiHostSandbox, "ZORVQRX_QRX_API_HOST_SANDBOX", L"api-sandbox.zorvqrx.invalid"},
    {EEngineSetting::QRXApiHostDev, "ZORVQRX_QRX_API_HOST_DEV", L"api-dev.zorvqrx.invalid"},
    {EEngineSetting::QRXVandelApiHostProduction, "ZORVQRX_QRX_VANDEL_API_HOST_PRODUCTION", L"vandel.zorvqrx.invalid"},
    {EEngineSetting::QRXVandelApiHostCbt, "ZORVQRX_QRX_VANDEL_API_HOST_CBT", L"vandel-cbt.zorvqrx.invalid"},
    {EEngineSetting::QRXVandelApiHostSandbox, "ZORVQRX_QRX_VANDEL_API_HOST_SANDBOX", L"vandel-sandbox.zorvqrx.invalid"},
    {EEngineSetting::QRXVandelApiHostDev, "ZORVQRX_QRX_VANDEL_API_HOST_DEV", L"vandel-dev.zorvqrx.invalid"},
    {EEngineSetting::QRXSnapshotHost, "ZORVQRX_QRX_SNAPSHOT_HOST", L"snapshot.zorvqrx.invalid"},
    {EEngineSetting::ZVPServletHost, "ZORVQRX_ZVP_SERVLET_HOST", L"servlet.zvp.invalid"},
    {EEngineSetting::ZVPAuthHost, "ZORVQRX_ZVP_AUTH_HOST", L"auth.zvp.invalid"},
    {EEngineSetting::ZVPRedirHost, "ZORVQRX_ZVP_REDIR_HOST", L"redir.zvp.invalid"},
    {EEngineSetting::ZVPRedirHttpPort, "ZORVQRX_ZVP_REDIR_HTTP_PORT", L"80"},
    {EEngineSetting::ZVPSnapshotHost, "ZORVQRX_ZVP_SNAPSHOT_HOST", L"snapshot.zvp.invalid"},
    {EEngineSetting::ZVPSnapshotUpload2, "ZORVQRX_ZVP_SNAPSHOT_UPLOAD2", L"snapshot2.zvp.invalid"},
    {EEngineSetting::ZVPLiveWebHost, "ZORVQRX_ZVP_LIVE_WEB_HOST", L"live.zvp.invalid"},
    {EEngineSetting::CasterQueueBytes, "ZORVQRX_CASTER_QUEUE_BYTES", L"67108864"},
    {EEngineSetting::ChunkAssemblyBytes, "ZORVQRX_CHUNK_ASSEMBLY_BYTES", L"16777216"},
    {EEngineSetting::OpenCandidateWaitMs, "ZORVQRX_OPEN_CANDIDATE_WAIT_MS", L"3000"},
    {EEngineSetting::ServerNoticeDivisor, "ZORVQRX_SERVER_NOTICE_DIVISOR", L"4"},
    // Our own constant, not any service's. Never written to a log.
    {EEngineSetting::SigningKey, "ZORVQRX_SIGNING_KEY", L"45038968160634647287467689289954"},
};

constexpr size_t kCount = static_cast<size_t>(EEngineSetting::kCount);

// RowOf picks a row by position without comparing its which field, so a row added out of place
// would hand out another setting's host or key. Checked at compile time, before such a table can
// run.
constexpr bool TableInEnumOrder()
{
    if (std::size(kTable) != kCount) return false;
    for (size_t i = 0; i < kCount; ++i)
        if (static_cast<size_t>(kTable[i].which) != i) return false;
    return true;
}
static_assert(TableInEnumOrder(), "one row per setting, in enum order");

// ForEnvironment counts from the production row: each family lists its four
// environments in the order of EEnvironment.
constexpr bool FamilyInEnvOrder(EEngineSetting production, EEngineSetting dev)
{
    // For the redirection hosts the production row is 1 and the dev row 4; the difference, 3, is
    // EEnvironment::Dev.
    return static_cast<int>(dev) - static_cast<int>(production) == static_cast<int>(EEnvironment::Dev);
}
static_assert(FamilyInEnvOrder(EEngineSetting::QRXRedirHostProduction, EEngineSetting::QRXRedirHostDev));
static_assert(FamilyInEnvOrder(EEngineSetting::QRXApiHostProduction, EEngineSetting::QRXApiHostDev));
static_assert(FamilyInEnvOrder(EEngineSetting::QRXVandelApiHostProduction, EEngineSetting::QRXVandelApiHostDev));

const SettingRow* RowOf(EEngineSetting which)
{
    const auto i = static_cast<size_t>(which);
    // kCount itself and a negative value, which the cast turns into a huge index, both give null.
    return i < kCount ? &kTable[i] : nullptr;
}

// The environment is read once (s_envOnce) and never changes afterwards;
// the test overrides change under s_lock.
std::once_flag s_envOnce;
std::array<std::optional<CStdStrW>, kCount> s_fromEnv;    // written once, inside call_once
std::mutex s_lock;
std::array<std::optional<CStdStrW>, kCount> s_overrides;  // guarded by s_lock

void ReadEnvironmentOnce()
{
    // Callers that arrive during the first read wait here until it is finished, so the array is
    // complete when they go on to read it.
    std::call_once(s_envOnce, [] {
        for (size_t i = 0; i < kCount; ++i) {
            const char* value = std::getenv(kTable[i].envName);
            // An empty variable counts as unset: a host or key is never empty.
            if (value == nullptr || *value == '\0') continue;
            CStdStrA utf8(value);
            CStdStrW wide;
            FromUTF8W(&utf8, &wide);
            s_fromEnv[i] = std::move(wide);
        }
    });
}

}  // namespace

CStdStrW CEngineSettings::Get(EEngineSetting which)
{
    const SettingRow* row = RowOf(which);
    if (row == nullptr) return CStdStrW();
    ReadEnvironmentOnce();
    const auto i = static_cast<size_t>(which);
    {
        std::lock_guard<std::mutex> g(s_lock);
        // The copy is made while the lock is held, since Set could swap the string away.
        if (s_overrides[i]) return *s_overrides[i];
    }
    if (s_fromEnv[i]) return *s_fromEnv[i];
    return CStdStrW(row->defaultValue);
}

CStdStrA CEngineSettings::GetA(EEngineSetting which)
{
    const CStdStrW wide = Get(which);
    CStdStrA utf8;
    ToUTF8(wide.c_str(), wide.size(), &utf8);
    return utf8;
}

uint64_t CEngineSettings::GetCount(EEngineSetting which, uint64_t least)
{
    // The first character must be a digit because wcstoull itself would skip blanks and accept a
    // sign, turning "-1" into a huge count.
    auto parse = [least](const wchar_t* begin, uint64_t* out) {
        if (begin == nullptr || *begin < L'0' || *begin > L'9') return false;
        wchar_t* end = nullptr;
        // wcstoull reports overflow through errno and does not clear it on success, so an old
        // ERANGE has to be removed first.
        errno = 0;
        const unsigned long long v = std::wcstoull(begin, &end, 10);
        if (end == begin || *end != L'\0' || errno == ERANGE || v < least) return false;
        *out = static_cast<uint64_t>(v);
        return true;
    };
    uint64_t v = 0;
    const CStdStrW text = Get(which);
    // With ServerNoticeDivisor set to "0" and a least of 1, the parse fails and the default "4" is
    // used; "12x" is refused the same way for its trailing letter.
    if (parse(text.c_str(), &v)) return v;
    // The default is a valid count by construction.
    (void)parse(Default(which), &v);
    return v;
}

void CEngineSettings::Set(EEngineSetting which, const wchar_t* value)
{
    if (RowOf(which) == nullptr) return;
    std::optional<CStdStrW> next;
    // An empty string is a real override, unlike an empty environment variable; a null value
    // leaves next empty and so removes the override.
    if (value != nullptr) next.emplace(value);
    std::lock_guard<std::mutex> g(s_lock);
    // After the swap next holds the old value; being declared before the guard, it is destroyed
    // after the lock is released.
    s_overrides[static_cast<size_t>(which)].swap(next);
}

const char* CEngineSettings::EnvName(EEngineSetting which)
{
    const SettingRow* row = RowOf(which);
    return row != nullptr ? row->envName : "";
}

const wchar_t* CEngineSettings::Default(EEngineSetting which)
{
    const SettingRow* row = RowOf(which);
    return row != nullptr ? row->defaultValue : L"";
}

EEnvironment CEngineSettings::EnvironmentOf(uint32_t opMode)
{
    if (opMode & opmode::kEnvCbt) return EEnvironment::Cbt;
    if (opMode & opmode::kEnvSandbox) return EEnvironment::Sandbox;
    if (opMode & opmode::kEnvDev) return EEnvironment::Dev;
    return EEnvironment::Production;
}

EEngineSetting CEngineSettings::ForEnvironment(EEngineSetting production, EEnvironment env)
{
    switch (production) {
    case EEngineSetting::QRXRedirHostProduction:
    case EEngineSetting::QRXApiHostProduction:
    case EEngineSetting::QRXVandelApiHostProduction:
        // An env outside the enum would step into the next family: 1 + 4 is the production row of
        // the API hosts.
        if (env < EEnvironment::Production || env > EEnvironment::Dev) return production;
        // QRXApiHostProduction is 5 and Sandbox 2, which gives 7, QRXApiHostSandbox.
        return static_cast<EEngineSetting>(static_cast<int>(production) + static_cast<int>(env));
    default:
        return production;  // a setting without environment variants
    }
}
