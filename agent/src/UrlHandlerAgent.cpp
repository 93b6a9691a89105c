/*
 * Answers an agent request through a CAgentRequest built for that one call from shared instances
 * and current settings.
 */
#include "AMOndriva.h"
#include "AMSysParam.h"
#include "AgentMonitor.h"
#include "CAgentRequest.h"
#include "CAgentSettings.h"
#include "UrlHandlers.h"

int uhAgent(UrlHandlerParam* param)
{
    CAgentRequest request(*AMOndriva::Instance(), *AMSysParam::Instance(), agentMonitorEx,
                          CAgentSettings::Settings().styleSheetUrl);
    return request.Handle(param);
}
