// The channel information exports of both generations through their C entry
// points: unknown handles, the text out-parameters at small sizes (canary
// behind the buffer), the children's status over several channels and the
// overlay manager, the channel list with a fake overlay manager, the handle
// lookup by ids, the viewer-attribute setters and their log lines, the
// description get/free/set calls (a broadcast sends a new description to the
// loopback test service), the multi-source description, the self check and
// the periodic announcement of every channel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CQRXChannelList.h"
#include "CTestService.h"
#include "CasterTestUtil.h"
#include "ChannelApi.h"
#include "FakeChannelParts.h"
#include "core/channel/CReleaseSleep.h"
#include "core/services/TEngineServices.h"
#include "engine/FakeMsgOwner.h"
#include "mox/CZVPChannelList.h"
#include "support/LogCapture.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using namespace castertest;

constexpr uint32_t kInval = 0xE0000001;
constexpr uint32_t kNoChannel = 0xE0000101;

// The information exports of one generation under common names, beside
// the lifecycle entry points of ChannelApi.
template <class G>
struct InfoApi;
template <>
struct InfoApi<QRXGeneration> : ChannelApi<QRXGeneration> {
    static constexpr const char* kPrefix = "QRX_";
    static constexpr uint16_t kNotify = testsvc::msg::kPeerNotifyEx;
    static constexpr auto ParentHost = &QRX_GetParentHost;
    static constexpr auto HoldingParent = &QRX_GetHoldingParent;
    static constexpr auto NetworkStatus = &QRX_GetNetworkStatus;
    static constexpr auto ChildsStatus = &QRX_GetChildsStatusA;
    static constexpr auto GetInfo = &QRX_GetChannelInfo;
    static constexpr auto SetInfo = &QRX_SetChannelInfo;
    static constexpr auto SetInfoParam = &QRX_SetChannelInfoWithParam;
    static constexpr auto SetMulti = &QRX_SetMultiChannelInfo;
    static constexpr auto FreeInfo = &QRX_FreeChannelInfo;
    static constexpr auto SetAttr = &QRX_SetViewerAttr;
    static constexpr auto ResetAttr = &QRX_ResetViewerAttr;
    static constexpr auto ChannelList = &QRX_GetChannelList;
    static constexpr auto SelfCheck = &QRX_DoSelfCheck;
    static constexpr auto Inform = &QRX_InformPeerInfo;
    static constexpr auto SetUserNum = &QRX_SetCurrentUserNum;
};
template <>
struct InfoApi<ZVPGeneration> : ChannelApi<ZVPGeneration> {
    static constexpr const char* kPrefix = "ZVP_";
    static constexpr uint16_t kNotify = testsvc::msg::kPeerNotify;
    static constexpr auto ParentHost = &ZVP_GetParentHost;
    static constexpr auto HoldingParent = &ZVP_GetHoldingParent;
    static constexpr auto NetworkStatus = &ZVP_GetNetworkStatus;
    static constexpr auto ChildsStatus = &ZVP_GetChildsStatusA;
    static constexpr auto GetInfo = &ZVP_GetChannelInfo;
    static constexpr auto SetInfo = &ZVP_SetChannelInfo;
    static constexpr auto SetInfoParam = &ZVP_SetChannelInfoWithParam;
    static constexpr auto SetMulti = &ZVP_SetMultiChannelInfo;
    static constexpr auto FreeInfo = &ZVP_FreeChannelInfo;
    static constexpr auto SetAttr = &ZVP_SetViewerAttr;
    static constexpr auto ResetAttr = &ZVP_ResetViewerAttr;
    static constexpr auto ChannelList = &ZVP_GetChannelList;
    static constexpr auto SelfCheck = &ZVP_DoSelfCheck;
    static constexpr auto Inform = &ZVP_InformPeerInfo;
    static constexpr auto SetUserNum = &ZVP_SetCurrentUserNum;
};

int64_t NextId()
{
    static std::atomic<int64_t> id{930000};
    return id += 10;
}

// Release and close skip their pauses.
struct NoPause {
    NoPause() { CReleaseSleep::SetHookForTest([](uint32_t) {}); }
    ~NoPause() { CReleaseSleep::SetHookForTest(nullptr); }
};

// An overlay manager that answers siblings and a children's status, and
// records what it was asked.
template <class G>
class ListingOverlay : public TOverlayManager<G> {
public:
    MoxResult Start() override { return mox::kOk; }
    void Stop() override {}
    void RemoveAll() override {}
    void RemoveByRoot(int64_t) override {}
    void Notify() override { ++notifies; }
    void SetEnable(bool) override {}
    void SetAdaptiveOption(int) override {}
    MoxResult GetChildsStatus(CStdStrW* text) override
    {
        if (text == nullptr) return mox::kErrInvalidArgument;
        *text += status;
        return mox::kOk;
    }
    MoxResult GetList(const _MY_CHANNEL_INFO& entry, std::vector<_MY_CHANNEL_INFO>* out, uint32_t options) override
    {
        askedFor.push_back(entry.chid);
        askedOptions = options;
        if (listResult != mox::kOk) return listResult;
        for (const _MY_CHANNEL_INFO& s : siblings) out->push_back(s);
        return mox::kOk;
    }
    std::vector<_MY_CHANNEL_INFO> siblings;
    MoxResult listResult = mox::kOk;  // the server's list could not be had
    std::wstring status;
    std::vector<int64_t> askedFor;
    uint32_t askedOptions = 0;
    std::atomic<int> notifies{0};
};

// Installs an overlay manager in the generation's slot for one scope.
template <class G>
struct ScopedOverlay {
    explicit ScopedOverlay(TOverlayManager<G>* m) { TEngineServices<G>::SetOverlayManager(m); }
    ~ScopedOverlay() { TEngineServices<G>::SetOverlayManager(nullptr); }
};

// Parents whose summary and self check a test sets and sees.
template <class G>
class SummaryParents : public FakeParents<G> {
public:
    using FakeParents<G>::FakeParents;
    void ListupParents(std::wstring& out) override { out = summary; }
    void DoSelfCheck() override { this->log->Add("parents.selfcheck"); }
    std::wstring summary = L"12/16";
};
// Children whose status text a test sets.
template <class G>
class StatusChilds : public FakeChilds<G> {
public:
    using FakeChilds<G>::FakeChilds;
    void GetChildsStatus(std::string& out) override { out = status; }
    std::string status;
};

template <class G>
class ChannelInfoExports : public ::testing::Test {
protected:
    using A = InfoApi<G>;
    using Ch = typename A::Ch;

    ScopedConfig<G> config;
    NoPause noPause;
    PartsLog partsLog;
    std::vector<void*> handles;

    void TearDown() override
    {
        for (void* h : handles) EXPECT_EQ(0u, A::Release(h));
    }
    // A channel registered the way a create or acquire registers it; the
    // fixture releases it through the C interface.
    void* Register(int64_t id, int64_t root = -1, Ch** out = nullptr)
    {
        auto* ch = new Ch(true);
        ch->SetChannelID(id);
        ch->SetRootChannelID(root);
        void* cell = A::List::NewCell(ch);
        EXPECT_EQ(0u, A::Registry().Add(id, ch, cell));
        handles.push_back(cell);
        if (out != nullptr) *out = ch;
        return cell;
    }
    // Parents (and children with the status text) for a registered channel.
    SummaryParents<G>* GiveParts(Ch* ch, const std::string& childsStatus = "")
    {
        TChannelParts<G> p;
        p.parents = std::make_unique<SummaryParents<G>>(&partsLog);
        auto childs = std::make_unique<StatusChilds<G>>(&partsLog);
        childs->status = childsStatus;
        p.childs = std::move(childs);
        auto* parents = static_cast<SummaryParents<G>*>(p.parents.get());
        ch->AttachParts(std::move(p));
        return parents;
    }
    void Forget(void* h) { std::erase(handles, h); }
};
TYPED_TEST_SUITE(ChannelInfoExports, Generations);

// A buffer of n characters with a canary behind it.
template <class C>
struct Canaried {
    static constexpr C kCanary = static_cast<C>(0x7E);
    std::vector<C> buf;
    uint32_t n;
    explicit Canaried(uint32_t size) : buf(size + 4, kCanary), n(size) {}
    C* data() { return buf.data(); }
    bool Untouched() const
    {
        for (C c : buf)
            if (c != kCanary) return false;
        return true;
    }
    bool CanaryIntact() const
    {
        for (size_t i = n; i < buf.size(); ++i)
            if (buf[i] != kCanary) return false;
        return true;
    }
    // The first n characters: text cut at n - 1, then zeros up to n.
    std::basic_string<C> Written() const { return std::basic_string<C>(buf.begin(), buf.begin() + n); }
    static std::basic_string<C> Expected(const std::basic_string<C>& text, uint32_t n)
    {
        if (n == 0) return {};
        std::basic_string<C> out = text.substr(0, n - 1);
        out.resize(n, C{});
        return out;
    }
};

// Every new export on a null handle, a foreign pointer and a released handle.
TYPED_TEST(ChannelInfoExports, UnknownHandlesChangeNothing)
{
    using A = typename TestFixture::A;
    void* released = this->Register(NextId());
    this->Forget(released);
    ASSERT_EQ(0u, A::Release(released));
    int foreign = 0;
    ListingOverlay<TypeParam> overlay;
    ScopedOverlay<TypeParam> installed(&overlay);
    for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(&foreign), released}) {
        SCOPED_TRACE(h == nullptr ? "null" : h == released ? "released" : "foreign");
        using Text = uint32_t (*)(void*, wchar_t*, uint32_t);
        for (Text call : {static_cast<Text>(A::ParentHost), static_cast<Text>(A::HoldingParent),
                          static_cast<Text>(A::NetworkStatus)}) {
            Canaried<wchar_t> b(8);
            EXPECT_EQ(0u, call(h, b.data(), b.n));
            EXPECT_TRUE(b.Untouched());
        }
        _CHANNEL_INFO info;
        std::memset(&info, 0x5A, sizeof(info));
        const _CHANNEL_INFO before = info;
        EXPECT_EQ(kInval, A::GetInfo(h, &info));
        EXPECT_EQ(0, std::memcmp(&before, &info, sizeof(info)));
        Description desc;
        EXPECT_EQ(kInval, A::SetInfo(h, &desc.info));
        _QRX_CHANNEL_PARAM param;
        std::memset(&param, 0, sizeof(param));
        EXPECT_EQ(kInval, A::SetInfoParam(h, &param));
        EXPECT_EQ(kInval, A::SetMulti(h, &desc.info, 0));
        {
            testlog::LogCapture log;
            EXPECT_EQ(kNoChannel, A::SetAttr(h, 0x80));
            EXPECT_EQ(kNoChannel, A::ResetAttr(h, 0x80));
            const std::string added = log.Added();
            EXPECT_NE(std::string::npos, added.find(std::string(A::kPrefix) + "SetViewerAttr:")) << added;
            EXPECT_NE(std::string::npos, added.find(std::string(A::kPrefix) + "ResetViewerAttr:")) << added;
            EXPECT_NE(std::string::npos, added.find("error:no valid channel")) << added;
            EXPECT_NE(std::string::npos, added.find("|EOPR|")) << added;  // level 1
        }
        _MY_CHANNEL_INFO rec[2];
        std::memset(rec, 0x33, sizeof(rec));
        EXPECT_EQ(0, A::ChannelList(h, rec, 2));
        EXPECT_EQ(0x33, reinterpret_cast<unsigned char*>(rec)[0]);
        EXPECT_EQ(0u, A::SelfCheck(h));
    }
    EXPECT_TRUE(overlay.askedFor.empty());
    if constexpr (std::is_same_v<TypeParam, QRXGeneration>) {
        EXPECT_EQ(nullptr, QRX_GetChannelHandle(NextId(), -1));
        EXPECT_EQ(nullptr, QRX_GetChannelHandle(NextId(), 5));
    }
}

// The three wide text calls and the narrow children's status at sizes 0, 1,
// 4 and large: never unterminated, nothing past n touched.
TYPED_TEST(ChannelInfoExports, TextBuffersAtSmallSizes)
{
    using A = typename TestFixture::A;
    typename TestFixture::Ch* ch = nullptr;
    void* h = this->Register(NextId(), -1, &ch);
    this->GiveParts(ch, "child-1 é");
    ch->SetHoldingParentText("10.0.0.7:7000");
    CStdStrW status;
    ch->GetNetworkStatus(&status);
    const struct {
        const char* name;
        uint32_t (*call)(void*, wchar_t*, uint32_t);
        std::wstring text;
    } wide[] = {
        {"parent host", A::ParentHost, L"12/16"},
        {"holding parent", A::HoldingParent, L"10.0.0.7:7000"},
        {"network status", A::NetworkStatus, std::wstring(status.c_str())},
    };
    for (const auto& c : wide) {
        for (uint32_t n : {0u, 1u, 4u, 64u}) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            Canaried<wchar_t> b(n);
            EXPECT_EQ(0u, c.call(h, b.data(), b.n));
            if (n == 0) {
                EXPECT_TRUE(b.Untouched());
                continue;
            }
            EXPECT_EQ(Canaried<wchar_t>::Expected(c.text, n), b.Written());
            EXPECT_EQ(L'\0', b.buf[n - 1]);
            EXPECT_TRUE(b.CanaryIntact());
        }
    }
    // Null buffers are accepted.
    EXPECT_EQ(0u, A::ParentHost(h, nullptr, 8));
    // The children's status is UTF-8 with its line end.
    const std::string childs = "child-1 \xC3\xA9\r\n";
    for (uint32_t n : {0u, 1u, 4u, 64u}) {
        SCOPED_TRACE("childs n=" + std::to_string(n));
        Canaried<char> b(n);
        EXPECT_EQ(0u, A::ChildsStatus(b.data(), b.n));
        if (n == 0) {
            EXPECT_TRUE(b.Untouched());
            continue;
        }
        EXPECT_EQ(Canaried<char>::Expected(childs, n), b.Written());
        EXPECT_TRUE(b.CanaryIntact());
    }
}

TYPED_TEST(ChannelInfoExports, ParentHostNeedsAParentsCollection)
{
    using A = typename TestFixture::A;
    void* h = this->Register(NextId());
    Canaried<wchar_t> b(16);
    EXPECT_EQ(0u, A::ParentHost(h, b.data(), b.n));
    EXPECT_TRUE(b.Untouched());
}

// Every registered channel's children in id order, each with its line end,
// then the overlay manager's; nothing written when it all is empty.
TYPED_TEST(ChannelInfoExports, ChildsStatusOverSeveralChannels)
{
    using A = typename TestFixture::A;
    {
        Canaried<char> b(32);
        EXPECT_EQ(0u, A::ChildsStatus(b.data(), b.n));
        EXPECT_TRUE(b.Untouched());
    }
    const int64_t id = NextId();
    typename TestFixture::Ch* second = nullptr;
    typename TestFixture::Ch* first = nullptr;
    this->Register(id + 1, -1, &second);
    this->Register(id, -1, &first);
    this->GiveParts(first, "A:2 children");
    this->GiveParts(second, "B:none");
    std::vector<char> buf(256, 'x');
    EXPECT_EQ(0u, A::ChildsStatus(buf.data(), static_cast<uint32_t>(buf.size())));
    EXPECT_STREQ("A:2 children\r\nB:none\r\n", buf.data());
    ListingOverlay<TypeParam> overlay;
    overlay.status = L"overlay:1\r\n";
    ScopedOverlay<TypeParam> installed(&overlay);
    std::fill(buf.begin(), buf.end(), 'x');
    EXPECT_EQ(0u, A::ChildsStatus(buf.data(), static_cast<uint32_t>(buf.size())));
    EXPECT_STREQ("A:2 children\r\nB:none\r\noverlay:1\r\n", buf.data());
}

_MY_CHANNEL_INFO Sibling(int64_t id, uint16_t resV)
{
    _MY_CHANNEL_INFO r;
    std::memset(&r, 0, sizeof(r));
    r.chid = id;
    r.resV = resV;
    return r;
}

// The list from a fake overlay manager's siblings: the count, what is written
// for each max, the own entry as the registry summarises it.
TYPED_TEST(ChannelInfoExports, ChannelListFromSiblings)
{
    using A = typename TestFixture::A;
    const int64_t id = NextId();
    const int64_t root = id + 5;
    typename TestFixture::Ch* ch = nullptr;
    void* h = this->Register(id, root, &ch);
    ch->Info().Update([](_CHANNEL_INFO& ci) { ci.resV = 720; });
    ch->SetServer("127.0.0.1", "", 4321);
    ListingOverlay<TypeParam> overlay;
    ScopedOverlay<TypeParam> installed(&overlay);
    const struct {
        const char* name;
        std::vector<uint16_t> siblings;  // ids id + 1, id + 2, ... in this order
        int max;
        int count;
        std::vector<int64_t> written;  // chids, in order
    } cases[] = {
        {"480 then 1080 around 720", {480, 1080}, 3, 3, {id + 2, id, id + 1}},
        {"max 1", {480, 1080}, 1, 3, {id + 2}},
        {"max 0 writes nothing", {480, 1080}, 0, 3, {}},
        {"max below 0 writes nothing", {480, 1080}, -1, 3, {}},
        {"same resolution left out", {720}, 3, 1, {id}},
        {"no siblings", {}, 3, 1, {id}},
        {"room to spare", {1080}, 8, 2, {id + 1, id}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlay.siblings.clear();
        for (size_t i = 0; i < c.siblings.size(); ++i)
            overlay.siblings.push_back(Sibling(id + 1 + static_cast<int64_t>(i), c.siblings[i]));
        overlay.askedFor.clear();
        std::vector<_MY_CHANNEL_INFO> out(9);
        std::memset(out.data(), 0x33, out.size() * sizeof(_MY_CHANNEL_INFO));
        EXPECT_EQ(c.count, A::ChannelList(h, out.data(), c.max));
        EXPECT_EQ(std::vector<int64_t>{id}, overlay.askedFor);
        EXPECT_EQ(2u, overlay.askedOptions);  // the other qualities
        for (size_t i = 0; i < c.written.size(); ++i) EXPECT_EQ(c.written[i], out[i].chid) << i;
        // Nothing beyond what was written.
        EXPECT_EQ(0x33, reinterpret_cast<unsigned char*>(&out[c.written.size()])[0]);
        for (size_t i = 0; i < c.written.size(); ++i) {
            if (out[i].chid != id) continue;
            EXPECT_EQ(root, out[i].rchid);
            EXPECT_EQ(720, int{out[i].resV});
            EXPECT_EQ(4321, int{out[i].port});
            EXPECT_STREQ(L"127.0.0.1", out[i].ip);
        }
    }
    // A null out with a positive max only counts.
    overlay.siblings = {Sibling(id + 1, 480), Sibling(id + 2, 1080)};
    EXPECT_EQ(3, A::ChannelList(h, nullptr, 3));
}

TYPED_TEST(ChannelInfoExports, ChannelListIsEmptyWithoutOverlayOrRoot)
{
    using A = typename TestFixture::A;
    const int64_t id = NextId();
    void* withRoot = this->Register(id, id + 5);
    void* noRoot = this->Register(id + 1, -1);
    _MY_CHANNEL_INFO out[3];
    std::memset(out, 0x33, sizeof(out));
    EXPECT_EQ(0, A::ChannelList(withRoot, out, 3));  // no overlay manager
    ListingOverlay<TypeParam> overlay;
    overlay.siblings = {Sibling(id + 7, 1080)};
    ScopedOverlay<TypeParam> installed(&overlay);
    EXPECT_EQ(0, A::ChannelList(noRoot, out, 3));
    EXPECT_TRUE(overlay.askedFor.empty());
    EXPECT_EQ(0x33, reinterpret_cast<unsigned char*>(out)[0]);
    EXPECT_EQ(2, A::ChannelList(withRoot, out, 3));
}

// When the server's list cannot be had the count is 0 and nothing is
// written, as for a channel without a list: never a failure code that reads
// as a (negative) count, nor this channel alone as if it had no siblings.
TYPED_TEST(ChannelInfoExports, ChannelListFailureCountsNothing)
{
    using A = typename TestFixture::A;
    const int64_t id = NextId();
    typename TestFixture::Ch* ch = nullptr;
    void* h = this->Register(id, id + 5, &ch);
    ch->Info().Update([](_CHANNEL_INFO& ci) { ci.resV = 720; });
    ListingOverlay<TypeParam> overlay;
    overlay.siblings = {Sibling(id + 1, 1080)};
    ScopedOverlay<TypeParam> installed(&overlay);
    const MoxResult failures[] = {0xE0000101, 0xE103003C, mox::kErrInvalidArgument, 0xFFFFFFFF};
    for (MoxResult rc : failures) {
        SCOPED_TRACE(rc);
        overlay.listResult = rc;
        _MY_CHANNEL_INFO out[3];
        std::memset(out, 0x33, sizeof(out));
        EXPECT_EQ(0, A::ChannelList(h, out, 3));
        EXPECT_EQ(0x33, reinterpret_cast<unsigned char*>(out)[0]);
    }
    overlay.listResult = mox::kOk;
    EXPECT_EQ(2, A::ChannelList(h, nullptr, 3));
}

// The handle by ids, QRX only: both ids, the root alone, the id alone, neither.
TEST(ChannelHandleById, FourCases)
{
    ScopedConfig<QRXGeneration> config;
    NoPause noPause;
    auto& reg = CQRXChannelList::Instance();
    const int64_t id = NextId();
    const int64_t root = id + 100;
    std::vector<void*> cells;
    for (const auto& [chid, rchid] : {std::pair<int64_t, int64_t>{id, root}, {id + 1, root}, {id + 2, root + 1}}) {
        auto* ch = new CQRXChannel(true);
        ch->SetChannelID(chid);
        ch->SetRootChannelID(rchid);
        cells.push_back(CQRXChannelList::NewCell(ch));
        ASSERT_EQ(0u, reg.Add(chid, ch, cells.back()));
    }
    const struct {
        const char* name;
        int64_t chid, root;
        void* want;
    } cases[] = {
        {"both, matching", id + 1, root, cells[1]},
        {"both, other root", id + 1, root + 1, nullptr},
        {"both, unknown id", id + 9, root, nullptr},
        {"root alone: first of the root", -1, root, cells[0]},
        {"root alone: another root", -1, root + 1, cells[2]},
        {"root alone: unknown", -1, root + 2, nullptr},
        {"id alone", id + 2, -1, cells[2]},
        {"id alone: unknown", id + 9, -1, nullptr},
        {"neither", -1, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.want, QRX_GetChannelHandle(c.chid, c.root));
    }
    for (void* cell : cells) EXPECT_EQ(0u, QRX_ReleaseChannel(cell));
    EXPECT_EQ(nullptr, QRX_GetChannelHandle(id + 1, root));
}

// The setters change the attribute by OR and AND NOT, and log old, bits and
// new value in the generation's width; ZVP takes the low 16 bits.
TYPED_TEST(ChannelInfoExports, ViewerAttrSettersAndTheirLogLines)
{
    using A = typename TestFixture::A;
    constexpr bool kQrx = std::is_same_v<TypeParam, QRXGeneration>;
    typename TestFixture::Ch* ch = nullptr;
    void* h = this->Register(NextId(), -1, &ch);
    const struct {
        bool set;
        uint64_t old, bits, now;
        const char* qrxLine;
        const char* zvpLine;
    } cases[] = {
        {true, 0x200, 0x0000000100000080ull, kQrx ? 0x0000000100000280ull : 0x280,
         "QRX_SetViewerAttr:", "ZVP_SetViewerAttr:"},
        {false, 0x2A0, 0xFFFFFFFF00000020ull, 0x280, "QRX_ResetViewerAttr:", "ZVP_ResetViewerAttr:"},
        {true, 0x80, 0, 0x80, "QRX_SetViewerAttr:", "ZVP_SetViewerAttr:"},
    };
    const char* qrxText[] = {"0x0000000000000200 | 0x0000000100000080 => 0x0000000100000280",
                             "0x00000000000002A0 & ~0xFFFFFFFF00000020 => 0x0000000000000280",
                             "0x0000000000000080 | 0x0000000000000000 => 0x0000000000000080"};
    const char* zvpText[] = {"0x00000200 | 0x00000080 => 0x00000280", "0x000002A0 & ~0x00000020 => 0x00000280",
                             "0x00000080 | 0x00000000 => 0x00000080"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        ch->SetViewerAttr(static_cast<typename TestFixture::Ch::Attr>(c.old));
        testlog::LogCapture log;
        EXPECT_EQ(0u, (c.set ? A::SetAttr : A::ResetAttr)(h, c.bits));
        EXPECT_EQ(c.now, static_cast<uint64_t>(ch->GetViewerAttr()));
        const std::string added = log.Added();
        EXPECT_NE(std::string::npos, added.find(kQrx ? c.qrxLine : c.zvpLine)) << added;
        EXPECT_NE(std::string::npos, added.find(kQrx ? qrxText[i] : zvpText[i])) << added;
    }
}

// Read back, freed (authentication data included: the sanitiser sees a
// leak), and null ignored.
TYPED_TEST(ChannelInfoExports, GetAndFreeChannelInfo)
{
    using A = typename TestFixture::A;
    typename TestFixture::Ch* ch = nullptr;
    void* h = this->Register(NextId(), -1, &ch);
    Description desc;
    ASSERT_EQ(0u, ch->Info().CopyChannelInfo(&desc.info));
    ch->Info().SetEntryPassword("pw-7");
    _CHANNEL_INFO out;
    std::memset(&out, 0, sizeof(out));
    const unsigned char blob[] = "caller auth blob";
    BINSet(&out.authBlob, blob, sizeof(blob));
    EXPECT_EQ(kInval, A::GetInfo(h, nullptr));
    ASSERT_EQ(0u, A::GetInfo(h, &out));
    EXPECT_STREQ("caster title", out.title);
    EXPECT_STREQ("pw-7", out.entrypwd);
    EXPECT_EQ(720, int{out.resV});
    EXPECT_EQ(0u, uint32_t{out.mediaTypeCount});  // the list is not handed out here
    EXPECT_EQ(sizeof(blob), size_t{out.authBlob.size});
    A::FreeInfo(&out);
    const _CHANNEL_INFO zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &out, sizeof(out)));
    A::FreeInfo(nullptr);
}

// A new description on a broadcast goes to the server as broadcast
// information, from a record and from a channel-parameter record.
TYPED_TEST(ChannelInfoExports, SetChannelInfoOnABroadcast)
{
    using G = TypeParam;
    using A = typename TestFixture::A;
    ScopedTimings timings;
    testsvc::CTestService svc(ServiceConfig<G>());
    ASSERT_EQ(0u, svc.Start());
    Description desc;
    uint32_t err = 0x55;
    void* h = A::CreateEx(Wide(svc.Host()).c_str(), svc.Port(), -1, &desc.info, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, h) << std::hex << err;
    const int64_t id = A::ChannelId(h);
    const auto infoText = [&] { return svc.Channel(id).lastInfoText; };

    Description renamed;
    std::strcpy(renamed.info.title, "renamed");
    renamed.info.cat = 7;
    EXPECT_EQ(kInval, A::SetInfo(h, nullptr));
    ASSERT_EQ(0u, A::SetInfo(h, &renamed.info));
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return infoText().find("TITLE=renamed") != std::string::npos; },
                                                 5000))
        << infoText();
    EXPECT_NE(std::string::npos, infoText().find("CAT=7")) << infoText();

    _QRX_CHANNEL_PARAM p;
    std::memset(&p, 0, sizeof(p));
    std::strcpy(p.title, "from a record");
    p.cat = 9;
    EXPECT_EQ(kInval, A::SetInfoParam(h, nullptr));
    ASSERT_EQ(0u, A::SetInfoParam(h, &p));
    EXPECT_TRUE(testsvc::CTestService::WaitUntil(
        [&] { return infoText().find("TITLE=from%20a%20record") != std::string::npos; }, 5000))
        << infoText();
    EXPECT_NE(std::string::npos, infoText().find("CAT=9")) << infoText();
    _CHANNEL_INFO back;
    std::memset(&back, 0, sizeof(back));
    ASSERT_EQ(0u, A::GetInfo(h, &back));
    EXPECT_STREQ("from a record", back.title);
    A::FreeInfo(&back);
    EXPECT_EQ(0u, A::CloseEx(h, 0));
}

// A multi-source master: index 0 reaches the master and the first slot of
// every source, another index only its slots (g*S + index, as far as the
// table reaches).
TYPED_TEST(ChannelInfoExports, MultiChannelInfoReachesTheSlotsOfTheIndex)
{
    using A = typename TestFixture::A;
    using Ch = typename TestFixture::Ch;
    const struct {
        int index;
        const char* titles;  // master, then slots 0..3 (slot g*2 + i): R renamed, - not
    } cases[] = {{0, "RR-R-"}, {1, "--R-R"}, {2, "---R-"}, {4, "-----"}, {-1, "-----"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        Ch* m = nullptr;
        void* h = this->Register(NextId(), -1, &m);
        m->SetMultiCounter(0, 2);
        m->SetMultiCounter(1, 2);
        std::vector<Ch*> subs;
        for (int i = 0; i < 4; ++i) {
            auto sub = std::make_unique<Ch>();
            subs.push_back(sub.get());
            m->AddSubChannel(std::move(sub));
        }
        Description renamed;
        std::strcpy(renamed.info.title, "R");
        EXPECT_EQ(kInval, A::SetMulti(h, nullptr, c.index));
        EXPECT_EQ(0u, A::SetMulti(h, &renamed.info, c.index));
        std::string titles;
        for (Ch* x : std::vector<Ch*>{m, subs[0], subs[1], subs[2], subs[3]}) {
            const bool r = x->Info().Read([](const _CHANNEL_INFO& ci) { return std::strcmp(ci.title, "R") == 0; });
            titles += r ? 'R' : '-';
        }
        EXPECT_EQ(c.titles, titles);
        this->Forget(h);
        EXPECT_EQ(0u, A::Release(h));
    }
}

TYPED_TEST(ChannelInfoExports, SelfCheckReachesTheParents)
{
    using A = typename TestFixture::A;
    typename TestFixture::Ch* ch = nullptr;
    void* bare = this->Register(NextId());
    void* h = this->Register(NextId(), -1, &ch);
    this->GiveParts(ch);
    EXPECT_EQ(0u, A::SelfCheck(bare));
    EXPECT_EQ(0u, this->partsLog.Count("parents.selfcheck"));
    EXPECT_EQ(0u, A::SelfCheck(h));
    EXPECT_EQ(1u, this->partsLog.Count("parents.selfcheck"));
}

// Every registered channel announces itself to its server, then the overlay
// manager's channels do.
TYPED_TEST(ChannelInfoExports, InformPeerInfoAnnouncesEveryChannel)
{
    using A = typename TestFixture::A;
    testsvc::ServiceConfig cfg;
    cfg.gen = Gen<TypeParam>::kSvc;
    testsvc::CTestService svc(cfg);
    ASSERT_EQ(0u, svc.Start());
    const int64_t id = NextId();
    std::vector<typename TestFixture::Ch*> chs(2);
    for (int i = 0; i < 2; ++i) {
        this->Register(id + i, -1, &chs[i]);
        chs[i]->SetSid(500 + i);
        chs[i]->SetServer(svc.Host(), "", svc.Port());
    }
    ListingOverlay<TypeParam> overlay;
    ScopedOverlay<TypeParam> installed(&overlay);
    EXPECT_EQ(0u, A::Inform());
    EXPECT_EQ(1, overlay.notifies.load());
    const auto notified = [&](int64_t chid) {
        for (const auto& r : svc.Requests(A::kNotify))
            if (r.chid == chid) return true;
        return false;
    };
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return notified(id) && notified(id + 1); }, 10000));
    for (auto* ch : chs)
        EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return ch->WorkersEnded(); }, 10000));
}

// A broadcast's viewer count, as the application sets it, reaches the server
// in the next announcement; a negative count changes nothing.
TYPED_TEST(ChannelInfoExports, TheViewerCountReachesTheServerInTheAnnouncement)
{
    using G = TypeParam;
    using A = typename TestFixture::A;
    ScopedTimings timings;
    // The broadcast's server takes its announcements too.
    testsvc::ServiceConfig cfg = ServiceConfig<G>();
    cfg.roles |= testsvc::kRoleViewerMedia;
    testsvc::CTestService svc(cfg);
    ASSERT_EQ(0u, svc.Start());
    Description desc;
    uint32_t err = 0x55;
    void* h = A::CreateEx(Wide(svc.Host()).c_str(), svc.Port(), -1, &desc.info, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, h) << std::hex << err;
    const struct {
        int set;
        const char* expected;
    } cases[] = {{17, "NCURRENT=17"}, {-1, "NCURRENT=17"}, {0, "NCURRENT=0"}, {250000, "NCURRENT=250000"}};
    // No throttle between the rounds' announcements.
    this->config.SetParam(ESysParam::QRX_SELF_NOTIFY_PERIOD_MIN, 0);
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        A::SetUserNum(h, c.set);
        ASSERT_EQ(0u, A::Inform());
        ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Requests(A::kNotify).size() > seen; }, 10000));
        const auto notes = svc.Requests(A::kNotify);
        seen = notes.size();
        const std::string text = notes.back().texts.at("text");
        EXPECT_NE(std::string::npos, text.find(c.expected)) << text;
    }
    EXPECT_EQ(0u, A::CloseEx(h, 0));
}

}  // namespace
