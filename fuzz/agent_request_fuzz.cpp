// The "agent/" request on arbitrary request texts, bodies and header marks,
// with a controller that only records (no helper is ever started) and output
// buffers of every size: the answer never passes the capacity, a browser's
// status post stores nothing, and every answer that is given is type 1.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "AMOndriva.h"
#include "AMSysParam.h"
#include "CAgentParam.h"
#include "CAgentRequest.h"
#include "CSALog.h"
#include "HandlerFuzzInput.h"
#include "MiniWeb.h"

namespace {

class CRecordingController : public AMOndriva {
public:
    CRecordingController() : AMOndriva(&param_, nullptr) {}

    int Launch(TKR_PROTOCOL protocol) override
    {
        ++launches;
        return protocol == TKR_PROTOCOL_HTTP ? -1 : 0;
    }
    int Finish() override { return 0; }
    int Update() override { return 1; }
    bool IsIdle() override { return true; }
    bool IsLaunched(TKR_PROTOCOL) override { return true; }
    int GetRTMPPort(bool) override { return 40000; }
    bool IsAvailablePort(unsigned short) override { return true; }
    void SetStatus(int code, const char* text) override { SetStatusEx(code, text, nullptr); }
    void SetStatusEx(int code, const char* text, const char* detail) override
    {
        ++stores;
        StoreStatus(code, text, detail, 1);
    }
    void SendData(TKR_PROTOCOL, char*) override {}
    void EndHelpers() override {}

    int launches = 0;
    int stores = 0;

private:
    CAgentParam param_;
};

int Monitor(unsigned prgmid, char* out, size_t capacity)
{
    // A page of a size the id chooses, up to the whole buffer.
    const size_t n = capacity == 0 ? 0 : (prgmid % 4096 == 4095 ? capacity - 1 : prgmid % 4096);
    memset(out, 'm', n);
    if (capacity > 0) out[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CRecordingController* const controller = [] {
        g_saLog->setLevel(0);
        return new CRecordingController();
    }();
    static AMSysParam* const sysParam = new AMSysParam();
    HandlerFuzzInput in;
    if (!in.Read(data, size)) return 0;
    // The selector: header marks, a missing body, the monitoring flag.
    const uint8_t marks = in.selector;
    const uint32_t capacity = in.capacity;
    const std::string& text = in.text;
    const std::string& body = in.body;

    // Exactly the capacity: a write past it is caught by the address sanitizer.
    std::unique_ptr<char[]> output(new char[capacity == 0 ? 1 : capacity]);
    MiniWebConnection posted{(marks & 0x40) != 0 ? nullptr : body.c_str(), body.size()};
    UrlHandlerParam param{};
    param.request = text.c_str();
    param.connection = &posted;
    param.output = output.get();
    param.outputCapacity = capacity;
    param.origin = (marks & 0x01) != 0 ? "http://page.example" : nullptr;
    param.secFetchSite = (marks & 0x02) != 0 ? "cross-site" : nullptr;
    param.secFetchAny = (marks & 0x04) != 0;
    const bool browser = (marks & 0x07) != 0;
    controller->SetP2PMon((marks & 0x80) != 0);

    const int storesBefore = controller->stores;
    CAgentRequest request(*controller, *sysParam, Monitor, "http://static.example/ondriva/css/list.css");
    const int result = request.Handle(&param);
    if (result == MINIWEB_FORBIDDEN) {
        if (!browser || controller->stores != storesBefore) __builtin_trap();
        return 0;
    }
    if (result != MINIWEB_ANSWER || param.contentType != MINIWEB_TYPE_HTML) __builtin_trap();
    if (param.outputLength > capacity) __builtin_trap();
    if (controller->stores > storesBefore + 1) __builtin_trap();
    if (browser && controller->stores != storesBefore) __builtin_trap();
    return 0;
}
