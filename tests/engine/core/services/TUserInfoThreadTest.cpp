// The user information under concurrent use: start messages built on several
// threads while others parse cookie strings and add values. Every blob must
// be the form of one state of the object: the fields that one ParseAuth or one
// Add sets together appear together, and every relay token in it is signed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MoxDigest.h"
#include "engine/core/services/UserInfoTestUtil.h"

namespace {

using namespace usertest;

template <class U>
class UserInfoThreadTest : public UserFixture<U> {};
TYPED_TEST_SUITE(UserInfoThreadTest, Users);

// All nine values carry the same "c<k>", so a blob that mixes the fields of two ParseAuth calls
// shows differing values.
std::wstring Cookies(int k)
{
    const std::wstring v = L"c" + std::to_wstring(k);
    return L"HM_CU=" + v + L";TS=" + v + L";HTS=" + v + L";HIP=" + v + L";PROF=" + v + L";ZV_ID=" + v +
           L";ZV_UID=" + v + L";ZV_NICK=" + v + L";NSID=" + v;
}

// Empty pieces are kept: "" gives one empty piece and a trailing separator gives one more, so
// callers can check the exact number of pieces.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

// Reads "v12" with lead 'v' as 12. A wrong lead or a lone letter gives -1. The text after the
// letter must start with a number, because std::stoi throws otherwise.
int Number(const std::string& v, char lead)
{
    if (v.size() < 2 || v[0] != lead) return -1;
    return std::stoi(v.substr(1));
}

// An empty token (none signed yet) or "f<k>:<seconds>:<md5 of f<k>:<seconds>:key>".
bool SignedToken(const std::string& t)
{
    if (t.empty()) return true;
    const std::vector<std::string> parts = Split(t, ':');
    // The seed "f0:x:y" has three parts and passes here; the digest comparison below is what
    // rejects it if it turns up unsigned.
    if (parts.size() != 3 || Number(parts[0], 'f') < 0) return false;
    const std::string text = parts[0] + ":" + parts[1] + ":" + kKey;
    char md5[33];
    if (MOX_MakeMD5(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), md5,
                    sizeof md5) != 0)
        return false;
    return parts[2] == md5;
}

// "" when the blob is the form of one state, else what is wrong.
std::string CheckBlob(const std::string& blob, const wchar_t* relayName, bool qrx)
{
    // The order is part of the check, and the indices below depend on it: 0 to 8 are the cookies,
    // 9 the relay token, 10 VAUTH and 11 BRENN_AUTH.
    std::vector<std::string> names = {"HM_CU", "TS",  "HTS",   "HIP",  "PROF", "ZV_ID", "ZV_UID",
                                      "ZV_NICK", "NSID", Narrow(relayName), "VAUTH", "BRENN_AUTH"};
    if (qrx) names.push_back("CAST_TOKEN");
    const std::vector<std::string> pairs = Split(blob, ';');
    if (pairs.size() != names.size()) return "pairs";
    std::vector<std::string> values;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].compare(0, names[i].size() + 1, names[i] + "=") != 0) return "name " + names[i];
        values.push_back(pairs[i].substr(names[i].size() + 1));
    }
    for (size_t i = 1; i < 9; ++i)
        if (values[i] != values[0]) return "cookies of two parses";
    const int vauth = Number(values[10], 'v'), brenn = Number(values[11], 'v');
    // The writer adds VAUTH before BRENN_AUTH in separate calls, so a blob may fall between them:
    // v5 with v4 is a valid state, while v4 with v5 or v5 with v3 is not.
    if (vauth < 0 || (brenn != vauth && brenn != vauth - 1)) return "authentication cookies of two states";
    if (!SignedToken(values[9])) return "relay token";
    return "";
}

// Each writer thread owns its own fields, so the final values are known once all have joined,
// whatever the interleaving.
TYPED_TEST(UserInfoThreadTest, EveryBlobIsTheFormOfOneState)
{
    using X = typename TestFixture::X;
    auto& u = this->u;
    constexpr int kRounds = 2000;
    constexpr int kReaders = 4;
    // Seeds every checked field before the threads start; without a numbered VAUTH and BRENN_AUTH
    // the first blobs would fail.
    ASSERT_EQ(0u, u.ParseAuth(Cookies(0).c_str()));
    u.Add(L"VAUTH", L"v0");
    u.Add(L"BRENN_AUTH", L"v0");
    u.Add(X::kRelayVW, L"f0:x:y");

    // Must equal the number of writer threads, since readers run until it reaches zero.
    std::atomic<int> writersLeft{3};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int k = 1; k <= kRounds; ++k) (void)u.ParseAuth(Cookies(k).c_str());
        --writersLeft;
    });
    threads.emplace_back([&] {
        for (int k = 1; k <= kRounds; ++k) {
            u.Add(L"VAUTH", L"v" + std::to_wstring(k));
            u.Add(L"BRENN_AUTH", L"v" + std::to_wstring(k));
        }
        --writersLeft;
    });
    threads.emplace_back([&] {
        for (int k = 1; k <= kRounds; ++k) {
            u.Add(X::kRelayVW, L"f" + std::to_wstring(k) + L":x:y");
            // Moves the clock on so that tokens are signed at changing seconds while readers build
            // blobs.
            g_now += 1;
        }
        --writersLeft;
    });
    // One slot per reader needs no lock; the main thread reads them only after the joins.
    std::vector<std::string> bad(kReaders);
    std::vector<int> blobs(kReaders, 0);
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            // At least ten rounds even if the writers finish first, which the count check at the
            // end relies on.
            for (int i = 0; writersLeft.load() > 0 || i < 10; ++i) {
                _BIN b{};
                const MoxResult rc = u.UpdateAuthData(i % 3, &b);
                const std::string blob = BytesOf(b);
                BINReset(&b);
                const std::string why = rc != 0 ? "result" : CheckBlob(blob, X::kRelay, X::kQrx);
                // Keeps only the first failure of each reader, with the blob that caused it.
                if (!why.empty() && bad[r].empty()) bad[r] = why + ": " + blob;
                ++blobs[r];
                CStdStrW header;
                (void)u.SerializeForHeader(&header);
                CStdStrW id;
                u.GetZorvID(&id, true);
                if (id.empty() && bad[r].empty()) bad[r] = "no user id";
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ("", bad[r]) << "reader " << r;
        EXPECT_GE(blobs[r], 10);
    }
    // The last state: every writer's last value, the viewer token re-signed.
    const std::string last = Blob(u, 1);
    EXPECT_EQ("", CheckBlob(last, X::kRelay, X::kQrx)) << last;
    // Position 0 and the closing ";" make this an exact match of the first pair, "HM_CU=c2000;".
    EXPECT_EQ(0u, last.find("HM_CU=c" + std::to_string(kRounds) + ";"));
    EXPECT_NE(std::string::npos, last.find("=f" + std::to_string(kRounds) + ":"));
}

}  // namespace
