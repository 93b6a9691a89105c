/*
 * Runs MiniWeb on a joinable thread: Start hands this object to _mw_start_proc, which turns the
 * agent's settings into arguments and stays in miniweb_Start until Stop ends it.
 */
#include "AMWebServerL.h"

#include "AMWebServerArgs.h"
#include "CAgentParam.h"
#include "CMoxThread.h"
#include "CSALog.h"
#include "MiniWeb.h"
#include "UrlHandlers.h"

AMWebServerL::AMWebServerL() : thread_(getCMoxThread()) {}

AMWebServerL::~AMWebServerL()
{
    delete thread_;
}

uint32_t AMWebServerL::Start()
{
    // Without a thread object rc is -1, which the caller receives as 4294967295.
    const int rc = thread_ != nullptr ? thread_->Create(nullptr, 0, _mw_start_proc, this, 0, MOX_THREAD_RECORD) : -1;
    if (rc != 0) {
        SA_LOGA(1, "error[%u]:create start thread", static_cast<unsigned>(rc));
        return static_cast<uint32_t>(rc);
    }
    return 0;
}

void AMWebServerL::Stop()
{
    // The stop must come before the join: the thread returns only when miniweb_Start does.
    miniweb_Stop();
    if (thread_ != nullptr) thread_->Join();
}

void* _mw_start_proc(void* param)
{
    auto* server = static_cast<AMWebServerL*>(static_cast<_MOX_THREAD_RECORD*>(param)->arg);
    const CAgentParam* settings = CAgentParam::Instance();
    AMWebServerArgs args(settings->a_port);
    miniweb_Start(AMWebServerArgs::kCount, args.Vector(), settings->loglevel, server->wideText_.data(),
                  settings->auth_player ? 1 : 0, urlHandlerList);
    return nullptr;
}
