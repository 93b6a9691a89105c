// Test helpers of the user information: what differs per generation as the
// tests see it, an injectable clock, the forms read back as text, and MD5
// digests made by coreutils' md5sum (not by the engine's code).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CQRXUserInfo.h"
#include "CZVPUserInfo.h"
#include "MoxBin.h"
#include "engine/core/services/SettingsTestUtil.h"

extern char** environ;

namespace usertest {

using EField = userinfo::EField;

// The signing constant the tests set (32 hexadecimal digits).
inline constexpr const wchar_t* kKeyW = L"0123456789abcdef0123456789abcdef";
inline constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// The byte form after Login(), and of an empty object.
inline constexpr const wchar_t* kLoggedIn = L"HM_CU=h;TS=t;HTS=s;HIP=;PROF=p;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=";
inline constexpr const wchar_t* kNothing = L"HM_CU=;TS=;HTS=;HIP=;PROF=;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=";

// What differs per generation.
template <class U>
struct Gen;
template <>
struct Gen<CQRXUserInfo> {
    using G = QRXGeneration;
    static constexpr bool kQrx = true;
    static constexpr const wchar_t* kRelay = L"QRX_RELAY";
    static constexpr const wchar_t* kRelayVW = L"QRX_RELAY_VW";
    static constexpr const wchar_t* kRelayBR = L"QRX_RELAY_BR";
    static constexpr const wchar_t* kOtherRelay = L"ZVP_RELAY";  // the other generation's name
    static CStdStrW Full(CQRXUserInfo& u, int mode)
    {
        CStdStrW s;
        EXPECT_EQ(0u, u.Serialize(&s, static_cast<ENUM_QRX_UPDATE_AUTH_MODE>(mode)));
        return s;
    }
    static MoxResult ReSign(CQRXUserInfo& u, int mode)
    {
        return u.UpdateQRX_RELAY(static_cast<ENUM_QRX_UPDATE_AUTH_MODE>(mode));
    }
    // The full form's text after the nine pairs of the byte form, for the mode.
    static std::wstring Tail(const std::wstring& relay, const std::wstring& vauth, const std::wstring& brenn,
                             const std::wstring& cast, int mode)
    {
        return L";QRX_RELAY=" + relay + L";VAUTH=" + vauth + L";BRENN_AUTH=" + brenn + L";CAST_TOKEN=" +
               (mode == 2 ? cast : L"");
    }
};
template <>
struct Gen<CZVPUserInfo> {
    using G = ZVPGeneration;
    static constexpr bool kQrx = false;
    static constexpr const wchar_t* kRelay = L"ZVP_RELAY";
    static constexpr const wchar_t* kRelayVW = L"ZVP_RELAY_VW";
    static constexpr const wchar_t* kRelayBR = L"ZVP_RELAY_BR";
    static constexpr const wchar_t* kOtherRelay = L"QRX_RELAY";
    static CStdStrW Full(CZVPUserInfo& u, int)
    {
        CStdStrW s;
        EXPECT_EQ(0u, u.Serialize(&s));
        return s;
    }
    static MoxResult ReSign(CZVPUserInfo& u, int mode)
    {
        return u.UpdateZVP_RELAY(static_cast<ENUM_ZVP_UPDATE_AUTH_MODE>(mode));
    }
    static std::wstring Tail(const std::wstring& relay, const std::wstring& vauth, const std::wstring& brenn,
                             const std::wstring&, int)
    {
        return L";ZVP_RELAY=" + relay + L";VAUTH=" + vauth + L";BRENN_AUTH=" + brenn;
    }
};

// The clock the tests inject: seconds set by the test.
inline std::atomic<int64_t> g_now{1700000000};
inline int64_t TestNow() { return g_now.load(); }

// A fresh user information of the generation, on the test clock and key.
template <class U>
class UserFixture : public ::testing::Test {
protected:
    using X = Gen<U>;
    static constexpr int64_t kT1 = 1700000000;
    svctest::ScopedSettings settings;
    U u;

    UserFixture()
    {
        settings.Set(EEngineSetting::SigningKey, kKeyW);
        g_now = kT1;
        u.SetClock(&TestNow);
    }
    std::wstring F(EField f) const { return u.FieldForTest(f); }
    void Login() { ASSERT_EQ(0u, u.ParseAuth(L"HM_CU=h;TS=t;HTS=s;PROF=p")); }
};
using Users = ::testing::Types<CQRXUserInfo, CZVPUserInfo>;

// The wide characters of a byte form (4 bytes each, host order).
inline std::wstring WideOf(const _BIN& b)
{
    std::wstring s(b.size / sizeof(wchar_t), L'\0');
    if (b.size != 0) std::memcpy(s.data(), b.data, s.size() * sizeof(wchar_t));
    return s;
}

inline std::string BytesOf(const _BIN& b)
{
    return b.size != 0 ? std::string(reinterpret_cast<const char*>(b.data), b.size) : std::string();
}

// The nine-pair byte form as text.
template <class U>
std::wstring ByteForm(U& u)
{
    _BIN b{};
    EXPECT_EQ(0, u.Serialize(&b));
    std::wstring s = WideOf(b);
    BINReset(&b);
    return s;
}

// The blob of a mode as bytes; `rc` receives the result.
template <class U>
std::string Blob(U& u, int mode, MoxResult* rc = nullptr)
{
    _BIN b{};
    const MoxResult r = u.UpdateAuthData(mode, &b);
    if (rc) *rc = r;
    else
        EXPECT_EQ(0u, r);
    std::string s = BytesOf(b);
    BINReset(&b);
    return s;
}

inline std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c);
    return s;
}

// md5sum from coreutils, run on a file holding `bytes`.
class Md5sum {
public:
    static bool Available()
    {
        const char* path = std::getenv("PATH");
        const std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        for (;;) {
            const size_t end = dirs.find(':', start);
            const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!dir.empty() && access((dir + "/md5sum").c_str(), X_OK) == 0) return true;
            if (end == std::string::npos) return false;
            start = end + 1;
        }
    }

    // The 32 lower-case hexadecimal digits, or "" when the program failed.
    static std::string Of(const std::string& bytes)
    {
        char path[] = "/tmp/zqrx-md5-XXXXXX";
        const int fd = mkostemp(path, O_CLOEXEC);
        if (fd < 0) return "";
        const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        std::string out;
        const bool ran = written && Run(path, &out);
        unlink(path);
        if (!ran || out.size() < 32) return "";
        return out.substr(0, 32);
    }

private:
    static bool Run(const char* file, std::string* out)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        char prog[] = "md5sum";
        std::string arg(file);
        char* argv[] = {prog, arg.data(), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return false;
        }
        char buf[256];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n > 0) out->append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) break;
        }
        close(fds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

#define USERTEST_NEED_MD5SUM()                                                          \
    do {                                                                                \
        if (!usertest::Md5sum::Available()) GTEST_SKIP() << "md5sum (coreutils) is not installed"; \
    } while (0)

// The re-signed token of `first` at `seconds`, its digest made by md5sum over
// "first:seconds:key" (first as UTF-8).
inline std::wstring Signed(const std::wstring& first, const std::string& firstUtf8, int64_t seconds,
                           const std::string& key = kKey)
{
    const std::string t = std::to_string(seconds);
    const std::string digest = Md5sum::Of(firstUtf8 + ":" + t + ":" + key);
    EXPECT_EQ(32u, digest.size()) << "md5sum failed";
    return first + L":" + std::wstring(t.begin(), t.end()) + L":" + std::wstring(digest.begin(), digest.end());
}
inline std::wstring Signed(const std::wstring& asciiFirst, int64_t seconds)
{
    return Signed(asciiFirst, Narrow(asciiFirst), seconds);
}

}  // namespace usertest
