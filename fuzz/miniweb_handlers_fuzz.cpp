// The local control server's handler table on arbitrary request texts and
// bodies, through the same dispatch the server uses, with output buffers of
// every size: an answer never passes the capacity, the fixed answers are
// exact, and "rtc/offer" hands on exactly its text, once. The refusal checks
// run on the same bytes as a Host value, the CORS check as an Origin value.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CMiniWebCors.h"
#include "CMiniWebDispatch.h"
#include "CMiniWebGate.h"
#include "CSALog.h"
#include "HandlerFuzzInput.h"
#include "IWebRtcService.h"
#include "MiniWeb.h"
#include "UrlHandlers.h"

namespace {

class CCountingService : public IWebRtcService {
public:
    void Request(const std::string& text) override
    {
        ++count;
        last = text;
    }
    bool GetStatus(std::string&) override { return false; }
    void Stop() override {}
    int count = 0;
    std::string last;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CCountingService* const service = [] {
        g_saLog->setLevel(0);
        auto* s = new CCountingService();
        IWebRtcService::Install(s);
        return s;
    }();
    HandlerFuzzInput in;
    if (!in.Read(data, size)) return 0;
    // The selector picks the row.
    const size_t rowCount = sizeof(urlHandlerList) / sizeof(urlHandlerList[0]) - 1;
    const size_t row = in.selector % (rowCount + 1);
    const uint32_t capacity = in.capacity;
    const std::string& text = in.text;
    const std::string& body = in.body;

    // "agent/" drives the streaming-helper controller: its own target fakes it.
    if (row < rowCount && urlHandlerList[row].handler == uhAgent) return 0;
    const std::string target = "/" + std::string(row < rowCount ? urlHandlerList[row].prefix : "") + text;
    const UrlHandler* hit = CMiniWebDispatch::Find(urlHandlerList, target.c_str() + 1);
    if (hit != nullptr && hit->handler == uhAgent) return 0;
    // Exactly the capacity: a write past it is caught by the address sanitizer.
    std::unique_ptr<char[]> output(new char[capacity == 0 ? 1 : capacity]);
    MiniWebConnection posted{body.c_str(), body.size()};
    UrlHandlerParam param{};
    param.connection = &posted;
    param.output = output.get();
    param.outputCapacity = capacity;
    const int offersBefore = service->count;
    const CMiniWebDispatch::Result r = CMiniWebDispatch::Run(urlHandlerList, target.c_str(), param);
    if (r.status != 200 && r.status != 404) __builtin_trap();
    if (r.status == 200 && r.length > capacity) __builtin_trap();

    const bool offer = hit != nullptr && hit->handler == uhRtcOffer;
    if (service->count != offersBefore + (offer ? 1 : 0)) __builtin_trap();
    if (offer && service->last != target.substr(1 + strlen(hit->prefix))) __builtin_trap();
    if (r.status == 200) {
        const bool gif = hit->handler == uhRtcCheck || hit->handler == uhRtcOffer;
        if (gif && (r.length != kBlankGifBytes || memcmp(output.get(), kBlankGif, kBlankGifBytes) != 0))
            __builtin_trap();
        if (hit->handler == uhCrossDomain &&
            (r.length != kCrossDomainPolicyBytes || memcmp(output.get(), kCrossDomainPolicy, r.length) != 0))
            __builtin_trap();
    }

    CMiniWebGate::Request head{};
    head.method = "GET";
    head.targetBytes = target.size();
    head.hostCount = 1;
    head.host = text.c_str();
    const int refusal = CMiniWebGate::Check(head, static_cast<uint16_t>(data[1] * 257));
    if (refusal != 0 && refusal != 403 && refusal != 414) __builtin_trap();
    static const std::vector<std::string> kAllowed = {"https://a.example", "http://127.0.0.2:8080"};
    const char* allowed = CMiniWebCors::Allowed(kAllowed, text.c_str());
    if (allowed != nullptr && text != allowed) __builtin_trap();
    return 0;
}
