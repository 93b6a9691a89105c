// The "agent/" request: the page's launch request (type=live), the parameter
// page (type=about), the streaming helper's status post (status=), the
// monitoring switch (p2p_mon=) and the monitor page (monitor=). The
// controller, the system parameters and the monitor page are handed in, so
// that the request runs against fakes as well as the real ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "CStdStr.h"
#include "MiniWeb.h"

class AMOndriva;
class AMSysParam;

class CAgentRequest {
public:
    // Writes the page for prgmid into out, never past capacity; its length,
    // or -1 when none fits.
    using MonitorPage = std::function<int(unsigned int prgmid, char* out, size_t capacity)>;

    // The largest monitor page and its terminating zero.
    static constexpr size_t kMonitorBytes = 1024 * 1024 + 1;

    CAgentRequest(AMOndriva& controller, const AMSysParam& sysParam, MonitorPage monitor, std::string styleSheetUrl);

    // MINIWEB_ANSWER with content type 1 (an empty answer included), or
    // MINIWEB_FORBIDDEN for a status post that a browser sent.
    int Handle(UrlHandlerParam* param);

    // The status code and the program id: the decimal number at the start
    // of the value, held at the limits of their types; 0 when there is none.
    static int StatusCode(const char* value);
    static uint32_t ProgramId(const char* value);

private:
    struct Keys {
        CStdStrA type;
        CStdStrA protocol;
        CStdStrA status;
        CStdStrA p2pMon;
        CStdStrA monitor;
    };

    static Keys Read(const CStdStrA& request);
    // A browser marks its requests with Origin or Sec-Fetch-*; the streaming
    // helper sends neither.
    static bool FromBrowser(const UrlHandlerParam& param);
    void LaunchAnswer(const CStdStrA& protocolValue, CStdStrA& answer);
    void ParameterPage(CStdStrA& answer) const;
    void StatusAnswer(int code, const char* body, CStdStrA& answer);
    void MonitorAnswer(uint32_t prgmid, CStdStrA& answer);

    AMOndriva& controller_;
    const AMSysParam& sysParam_;
    MonitorPage monitor_;
    const std::string styleSheetUrl_;
};
