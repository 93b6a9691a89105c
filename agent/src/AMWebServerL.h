// The local control server on MiniWeb: Start runs miniweb_Start with the
// agent's handler table on a joinable thread of its own; Stop tells MiniWeb to
// stop (a stop that comes before the thread reaches MiniWeb still counts) and
// joins the thread. Start and Stop are called from the main thread.
#pragma once

#include "AMWebServer.h"
#include "CStdStr.h"

class CMoxThread;

class AMWebServerL : public AMWebServer {
public:
    AMWebServerL();
    ~AMWebServerL() override;
    AMWebServerL(const AMWebServerL&) = delete;
    AMWebServerL& operator=(const AMWebServerL&) = delete;

    uint32_t Start() override;
    void Stop() override;

private:
    friend void* _mw_start_proc(void* param);

    // Handed to MiniWeb, which does not use it.
    CStdStr<wchar_t> wideText_;
    CMoxThread* thread_;
};

// The server thread: serves until MiniWeb is stopped (or could not start).
void* _mw_start_proc(void* param);
