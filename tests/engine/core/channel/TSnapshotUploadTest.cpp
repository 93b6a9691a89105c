// The snapshot upload of both generations through their C entry points,
// against the loopback test service's web side: the body as an independent
// multipart parser (python3's email package) reads it, byte for byte against
// golden bodies for a fixed boundary, with a real broadcast and with unknown
// handles, empty and refused pictures, the defaults and cuts of host and
// path, HTTP failures, and the ZVP second copy.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CQRXServiceInfo.h"
#include "CTestService.h"
#include "CTestWebService.h"
#include "CasterTestUtil.h"
#include "ChannelApi.h"
#include "core/channel/CReleaseSleep.h"
#include "core/services/CEngineSettings.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/SettingsTestUtil.h"
#include "mox/CZVPServiceInfo.h"
#include "support/LogCapture.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using namespace castertest;

constexpr uint32_t kInval = 0xE0000001;
constexpr const char* kTarget = "/snap/up";

template <class G>
struct SnapApi;
template <>
struct SnapApi<QRXGeneration> : ChannelApi<QRXGeneration> {
    static constexpr auto Upload = &QRX_SetSnapShot;
    static constexpr const char* kDefaultPath = "/gls-svc-ss/upload";
    static void SetSnapshotServer(const wchar_t* host) { CQRXServiceInfo::Instance().SetSnapShotServerName(host); }
};
template <>
struct SnapApi<ZVPGeneration> : ChannelApi<ZVPGeneration> {
    static constexpr auto Upload = &ZVP_SetSnapShot;
    static constexpr const char* kDefaultPath = "/vandel/ss_upload";
    static void SetSnapshotServer(const wchar_t* host) { CZVPServiceInfo::Instance().SetSnapShotServerName(host); }
};

int64_t NextId()
{
    static std::atomic<int64_t> id{9876543210000};  // above 32 bits: a narrow format shows
    return id += 10;
}

struct NoPause {
    NoPause() { CReleaseSleep::SetHookForTest([](uint32_t) {}); }
    ~NoPause() { CReleaseSleep::SetHookForTest(nullptr); }
};

// A picture with bytes that look like line ends, hyphens and NUL.
const std::string kPicture("\xFF\xD8\xFF\xE0\x00\x10\r\n--\x00\x7F\x80\r\n\xFF\xD9", 17);

struct Picture {
    std::string bytes;
    _BIN bin{};
    explicit Picture(const std::string& b = kPicture) : bytes(b)
    {
        bin.size = static_cast<uint32_t>(bytes.size());
        bin.data = bytes.empty() ? nullptr : reinterpret_cast<unsigned char*>(bytes.data());
    }
};

// One form field as python's email package reads it.
struct Field {
    std::string filename;     // "-" for none
    std::string contentType;  // the part's content type (text/plain when it names none)
    std::string value;        // the payload bytes
    bool operator==(const Field&) const = default;
};
using Form = std::map<std::string, Field>;

constexpr const char* kParser = R"PY(
import sys, email, email.policy
from email.parser import BytesParser
out = open(sys.argv[1], 'w')
for index, path in enumerate(sys.argv[2:]):
    msg = BytesParser(policy=email.policy.compat32).parsebytes(open(path, 'rb').read())
    if not msg.is_multipart() or msg.defects:
        out.write('%d NOT-MULTIPART %r\n' % (index, msg.defects))
        continue
    for part in msg.get_payload():
        if part.defects:
            out.write('%d DEFECT %r\n' % (index, part.defects))
        name = part.get_param('name', header='content-disposition')
        filename = part.get_filename() or '-'
        payload = part.get_payload(decode=True) or b''
        out.write('%d %s %s %s %s\n' % (index, name, filename, part.get_content_type(), payload.hex() or '-'))
)PY";
bool HavePython()
{
    static const bool have = std::system("python3 -c 'import email.parser' >/dev/null 2>&1") == 0;
    return have;
}

std::string Unhex(const std::string& h)
{
    std::string s;
    if (h == "-") return s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// The requests' forms as the independent parser reads them (each with its
// own Content-Type header in front of the body), in one run of the parser.
// Fails the test on a parser complaint or a field named twice.
std::vector<Form> ParseForms(const std::vector<testsvc::WebRequest>& requests)
{
    std::vector<Form> forms(requests.size());
    char dir[] = "/tmp/zqrx-snap.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp";
        return forms;
    }
    const std::string base = dir;
    std::string cmd = "python3 " + base + "/parse.py " + base + "/out.txt";
    {
        std::ofstream script(base + "/parse.py");
        script << kParser;
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string path = base + "/in" + std::to_string(i) + ".eml";
            std::ofstream in(path, std::ios::binary);
            in << "Content-Type: " << requests[i].Header("Content-type") << "\r\n\r\n" << requests[i].body;
            cmd += " " + path;
        }
    }
    const int status = std::system(cmd.c_str());
    std::vector<std::string> lines;
    {
        std::ifstream out(base + "/out.txt");
        for (std::string line; std::getline(out, line);) lines.push_back(line);
    }
    (void)std::system(("rm -rf " + base).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    for (const std::string& line : lines) {
        size_t index = 0;
        char name[64], file[64], type[64], hex[4096];
        if (std::sscanf(line.c_str(), "%zu %63s %63s %63s %4095s", &index, name, file, type, hex) != 5 ||
            index >= forms.size()) {
            ADD_FAILURE() << "parser: " << line;
            continue;
        }
        EXPECT_EQ(0u, forms[index].count(name)) << "field twice: " << name;
        forms[index][name] = Field{file, type, Unhex(hex)};
    }
    return forms;
}
Form ParseForm(const testsvc::WebRequest& r) { return ParseForms({r})[0]; }

Field Text(const std::string& v) { return Field{"-", "text/plain", v}; }
Field Image(const std::string& bytes) { return Field{"snapshot.jpg", "image/pjpeg", bytes}; }

// The boundary named by the request's header; empty when the header is off.
std::string BoundaryOf(const testsvc::WebRequest& r)
{
    const std::string prefix = "multipart/form-data; boundary=";
    const std::string h = r.Header("Content-type");
    return h.rfind(prefix, 0) == 0 ? h.substr(prefix.size()) : std::string();
}

template <class G>
class SnapshotUpload : public ::testing::Test {
protected:
    using A = SnapApi<G>;
    using Ch = typename A::Ch;

    ScopedConfig<G> config;
    svctest::ScopedSettings settings;
    NoPause noPause;
    testsvc::CTestWebService web;
    std::vector<void*> handles;

    void SetUp() override
    {
        ASSERT_EQ(0u, web.Start());
        web.Route(kTarget, 200, "ok");
        // No second copy unless a test asks for one.
        config.SetParam(ESysParam::QRX_SNAPSHOT_UPLOAD_ATL, 0);
    }
    void TearDown() override
    {
        for (void* h : handles) EXPECT_EQ(0u, A::Release(h));
        A::SetSnapshotServer(L"");  // back to the default
    }
    // A channel registered as a create registers it, with a unique id and
    // an entry password in its description.
    void* Register(int64_t id, int64_t root, const char* uniqid, const char* pwd)
    {
        auto* ch = new Ch(true);
        ch->SetChannelID(id);
        ch->SetRootChannelID(root);
        ch->Info().Update([&](_CHANNEL_INFO& i) { std::strncpy(i.uniqid, uniqid, sizeof(i.uniqid) - 1); });
        ch->Info().SetEntryPassword(pwd);
        void* cell = A::List::NewCell(ch);
        EXPECT_EQ(0u, A::Registry().Add(id, ch, cell));
        handles.push_back(cell);
        return cell;
    }
    std::string Host() const { return web.HostPort(); }
    uint32_t Upload(void* h, Picture& pic, const char* path = kTarget)
    {
        return A::Upload(Host().c_str(), path, h, &pic.bin);
    }
    testsvc::WebRequest Only()
    {
        EXPECT_TRUE(web.WaitForRequests(1, 5000));
        const auto all = web.Requests();
        EXPECT_EQ(1u, all.size());
        return all.empty() ? testsvc::WebRequest{} : all[0];
    }
};
TYPED_TEST_SUITE(SnapshotUpload, Generations);

#define NEED_PYTHON() \
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: the form is not checked with its email parser"

// The body of a known channel, byte for byte, for the boundary that seed 7
// draws; the QRX body carries uniq_id, the ZVP body is the same bytes
// without that part.
TYPED_TEST(SnapshotUpload, BodyBytesForAFixedBoundary)
{
    const bool qrx = TestFixture::A::kQrx;
    void* h = this->Register(9876543219999, 9876543210001, "uniq-77", "secret");
    Picture pic;
    std::srand(7);
    ASSERT_EQ(0u, this->Upload(h, pic));
    const testsvc::WebRequest r = this->Only();
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ(kTarget, r.target);
    EXPECT_EQ(1u, r.HeaderCount("Content-type"));

    const std::string b = "------------zzj73zuy6634------------";
    EXPECT_EQ("multipart/form-data; boundary=" + b, r.Header("Content-type"));
    const std::string cd = "Content-Disposition: form-data; name=";
    // The ZVP layout: line breaks before the boundary lines.
    const std::string zvp =
        "--" + b + "\r\n" + cd + "\"userfile1\"; filename=\"snapshot.jpg\"\r\nContent-type: image/pjpeg\r\n\r\n" +
        kPicture +
        "\r\n--" + b + "\r\n" + cd + "\"rprgmid\"\r\n\r\n9876543210001" +
        "\r\n--" + b + "\r\n" + cd + "\"prgmid\"\r\n\r\n9876543219999\r\n--" + b + "\r\n" +
        cd + "\"lock\"\r\n\r\ntrue\r\n--" + b + "--\r\n";
    // The QRX layout: line breaks after the values, uniq_id second.
    const std::string qrxBody =
        "--" + b + "\r\n" + cd + "\"userfile1\"; filename=\"snapshot.jpg\"\r\nContent-type: image/pjpeg\r\n\r\n" +
        kPicture + "\r\n" +
        "--" + b + "\r\n" + cd + "\"uniq_id\"\r\n\r\nuniq-77\r\n" +
        "--" + b + "\r\n" + cd + "\"rprgmid\"\r\n\r\n9876543210001\r\n" +
        "--" + b + "\r\n" + cd + "\"prgmid\"\r\n\r\n9876543219999\r\n" +
        "--" + b + "\r\n" + cd + "\"lock\"\r\n\r\ntrue\r\n" +
        "--" + b + "--\r\n";
    const std::string uniqPart = "--" + b + "\r\n" + cd + "\"uniq_id\"\r\n\r\nuniq-77\r\n";
    std::string qrxWithoutUniq = qrxBody;
    qrxWithoutUniq.erase(qrxWithoutUniq.find(uniqPart), uniqPart.size());
    EXPECT_EQ(zvp, qrxWithoutUniq);
    EXPECT_EQ(qrx ? qrxBody : zvp, r.body);
    EXPECT_EQ(r.body.size(), r.bodyBytes);

    NEED_PYTHON();
    Form want{{"userfile1", Image(kPicture)},
              {"rprgmid", Text("9876543210001")},
              {"prgmid", Text("9876543219999")},
              {"lock", Text("true")}};
    if (qrx) want["uniq_id"] = Text("uniq-77");
    EXPECT_EQ(want, ParseForm(r));
}

// A real broadcast against the loopback test service, with an entry
// password: its ids, its unique id (QRX) and lock "true".
TYPED_TEST(SnapshotUpload, RealBroadcastBehindTheHandle)
{
    NEED_PYTHON();
    using A = typename TestFixture::A;
    ScopedTimings timings;
    testsvc::CTestService svc(ServiceConfig<TypeParam>());
    ASSERT_EQ(0u, svc.Start());
    Description desc;
    std::strcpy(desc.info.entrypwd, "pw-1");
    uint32_t err = 0x55;
    void* h = A::CreateEx(Wide(svc.Host()).c_str(), svc.Port(), -1, &desc.info, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, h) << std::hex << err;
    const int64_t id = A::ChannelId(h);
    const int64_t root = A::RootChannelId(h);
    ASSERT_NE(-1, id);

    Picture pic;
    EXPECT_EQ(0u, this->Upload(h, pic));
    EXPECT_EQ(0u, A::CloseEx(h, 0));
    Form want{{"userfile1", Image(kPicture)}, {"prgmid", Text(std::to_string(id))}, {"lock", Text("true")}};
    if (A::kQrx) want["uniq_id"] = Text("uniq-1");
    if (root != -1) want["rprgmid"] = Text(std::to_string(root));
    EXPECT_EQ(want, ParseForm(this->Only()));
}

// Unknown handles and a channel without password or root id, with a
// picture and with an empty one: what the form then holds.
TYPED_TEST(SnapshotUpload, UnknownHandlesAndEmptyPictures)
{
    NEED_PYTHON();
    using A = typename TestFixture::A;
    const int64_t id = NextId();
    void* plain = this->Register(id, -1, "", "");
    void* released = this->Register(NextId(), -1, "u", "pw");
    std::erase(this->handles, released);
    ASSERT_EQ(0u, A::Release(released));
    int foreign = 0;
    const struct {
        const char* name;
        void* handle;
        std::string picture;
        bool known;
    } cases[] = {
        {"null handle", nullptr, kPicture, false},
        {"foreign pointer", &foreign, kPicture, false},
        {"released handle", released, kPicture, false},
        {"null handle, empty picture", nullptr, "", false},
        {"plain channel, empty picture", plain, "", true},
    };
    std::vector<testsvc::WebRequest> sent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->web.Clear();
        Picture pic(c.picture);
        EXPECT_EQ(0u, this->Upload(c.handle, pic));
        sent.push_back(this->Only());
    }
    const std::vector<Form> forms = ParseForms(sent);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        Form want{{"userfile1", Image(c.picture)},
                  {"prgmid", Text(c.known ? std::to_string(id) : "-1")},
                  {"lock", Text("false")}};
        // A known QRX channel sends its (here empty) unique id.
        if (c.known && A::kQrx) want["uniq_id"] = Text("");
        EXPECT_EQ(want, forms[i]);
    }
}

// Each upload draws its own boundary, and the body uses the one its header names.
TYPED_TEST(SnapshotUpload, EachUploadDrawsANewBoundary)
{
    Picture pic;
    std::srand(11);
    ASSERT_EQ(0u, this->Upload(nullptr, pic));
    ASSERT_EQ(0u, this->Upload(nullptr, pic));
    ASSERT_TRUE(this->web.WaitForRequests(2, 5000));
    const auto r = this->web.Requests();
    ASSERT_EQ(2u, r.size());
    std::string seen[2];
    for (size_t i = 0; i < 2; ++i) {
        const std::string b = BoundaryOf(r[i]);
        ASSERT_EQ(36u, b.size()) << b;
        EXPECT_EQ(std::string(12, '-'), b.substr(0, 12));
        EXPECT_EQ(std::string(12, '-'), b.substr(24));
        for (char ch : b.substr(12, 12)) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) << b;
        EXPECT_EQ(0u, r[i].body.rfind("--" + b + "\r\n", 0));
        EXPECT_EQ("--" + b + "--\r\n", r[i].body.substr(r[i].body.size() - b.size() - 6));
        seen[i] = b;
    }
    EXPECT_NE(seen[0], seen[1]);
}

// Refused pictures send nothing and log the argument.
TYPED_TEST(SnapshotUpload, RefusedPicturesSendNothing)
{
    using A = typename TestFixture::A;
    _BIN noData{};
    noData.size = 4;
    unsigned char one = 0;
    _BIN huge{};
    huge.size = 0x40000000;
    huge.data = &one;
    const struct {
        const char* name;
        _BIN* picture;
        const char* logged;
    } cases[] = {
        {"null", nullptr, "error:invalid argument(null)"},
        {"size without data", &noData, "error:invalid argument(picture)"},
        {"larger than a buffer can be", &huge, "error:invalid argument(picture)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testlog::LogCapture log;
        EXPECT_EQ(kInval, A::Upload(this->Host().c_str(), kTarget, nullptr, c.picture));
        const std::string added = log.Added();
        EXPECT_NE(std::string::npos, added.find(c.logged)) << added;
        EXPECT_NE(std::string::npos, added.find("_SetSnapShot")) << added;
    }
    EXPECT_EQ(0u, this->web.Count());
}

// Null or empty host and path: the service's snapshot server and the
// generation's default path; a long path is cut to 1023 characters.
TYPED_TEST(SnapshotUpload, DefaultsAndCuts)
{
    using A = typename TestFixture::A;
    A::SetSnapshotServer(Wide(this->Host()).c_str());
    this->web.Route(A::kDefaultPath, 200, "");
    const std::string host = this->Host();
    const std::string longPath = "/" + std::string(1100, 'p');
    this->web.Route(longPath.substr(0, 1023), 200, "");
    Picture pic;
    const struct {
        const char* host;
        const char* path;
        std::string target;
    } cases[] = {
        {nullptr, nullptr, A::kDefaultPath},
        {"", "", A::kDefaultPath},
        {nullptr, kTarget, kTarget},
        {host.c_str(), longPath.c_str(), longPath.substr(0, 1023)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.substr(0, 40));
        this->web.Clear();
        EXPECT_EQ(0u, A::Upload(c.host, c.path, nullptr, &pic.bin));
        EXPECT_EQ(c.target, this->Only().target);
    }
}

// A failed POST answers the client's code and logs it.
TYPED_TEST(SnapshotUpload, HttpFailureIsTheResult)
{
    using A = typename TestFixture::A;
    this->web.Route("/busy", 500, "down");
    testsvc::CTestWebService gone;
    ASSERT_EQ(0u, gone.Start());
    const std::string goneHost = gone.HostPort();
    gone.Stop();
    Picture pic;
    const struct {
        const char* name;
        std::string host;
        const char* path;
        uint32_t rc;
        const char* logged;
    } cases[] = {
        {"status 500", this->Host(), "/busy", 500u, "error:send image(500)"},
        {"unrouted: 404", this->Host(), "/nowhere", 404u, "error:send image(404)"},
        {"no server", goneHost, kTarget, 0xFFFFFFFFu, "error:send image(-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testlog::LogCapture log;
        EXPECT_EQ(c.rc, A::Upload(c.host.c_str(), c.path, nullptr, &pic.bin));
        const std::string added = log.Added();
        EXPECT_NE(std::string::npos, added.find(c.logged)) << added;
    }
}

// The ZVP second copy: to the configured address and the fixed path while
// the parameter asks for it; skipped without an address; its failure only
// logged. The QRX side never posts one.
TEST(SnapshotUploadSecondCopy, OnlyZvpWhileTheParameterAsks)
{
    ScopedConfig<QRXGeneration> qrxConfig;
    ScopedConfig<ZVPGeneration> zvpConfig;
    svctest::ScopedSettings settings;
    testsvc::CTestWebService first, second;
    ASSERT_EQ(0u, first.Start());
    ASSERT_EQ(0u, second.Start());
    first.Route(kTarget, 200, "");
    const std::wstring secondHost = Wide(second.HostPort());
    Picture pic;
    const struct {
        const char* name;
        uint32_t (*upload)(const char*, const char*, void*, _BIN*);
        int32_t param;
        const wchar_t* address;  // null: the second service
        unsigned secondStatus;
        size_t secondCount;
        const char* logged;      // null: nothing to look for
    } cases[] = {
        {"on", ZVP_SetSnapShot, 1, nullptr, 200, 1, nullptr},
        {"off", ZVP_SetSnapShot, 0, nullptr, 200, 0, nullptr},
        {"on without address", ZVP_SetSnapShot, 1, L"", 200, 0, "second upload skipped: no address"},
        {"second copy fails", ZVP_SetSnapShot, 5, nullptr, 503, 1, "error[0x000001F7]:upload snapshot"},
        {"QRX", QRX_SetSnapShot, 1, nullptr, 200, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first.Clear();
        second.Clear();
        qrxConfig.SetParam(ESysParam::QRX_SNAPSHOT_UPLOAD_ATL, c.param);
        zvpConfig.SetParam(ESysParam::QRX_SNAPSHOT_UPLOAD_ATL, c.param);
        settings.Set(EEngineSetting::ZVPSnapshotUpload2, c.address ? c.address : secondHost.c_str());
        second.Route("/gls-svc-ss/upload", c.secondStatus, "");
        testlog::LogCapture log;
        EXPECT_EQ(0u, c.upload(first.HostPort().c_str(), kTarget, nullptr, &pic.bin));
        EXPECT_EQ(1u, first.Count());
        EXPECT_EQ(c.secondCount, second.Count());
        if (c.secondCount == 1) {
            const testsvc::WebRequest r = second.Requests()[0];
            EXPECT_EQ("/gls-svc-ss/upload", r.target);
            // The same form under a boundary of its own.
            const testsvc::WebRequest f = first.Requests()[0];
            std::string body = r.body;
            const std::string b1 = BoundaryOf(f), b2 = BoundaryOf(r);
            EXPECT_NE(b1, b2);
            for (size_t at; (at = body.find(b2)) != std::string::npos;) body.replace(at, b2.size(), b1);
            EXPECT_EQ(f.body, body);
        }
        if (c.logged != nullptr) {
            const std::string added = log.Added();
            EXPECT_NE(std::string::npos, added.find(c.logged)) << added;
        }
    }
}

}  // namespace
