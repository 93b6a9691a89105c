/*
 * Passes each tick's work on to the part of the process that does it, and keeps no state beyond
 * the two constructor arguments.
 */
#include "CAgentTickWork.h"

#include "AMSysParam.h"
#include "CAppcastUpdater.h"
#include "CSALogFiles.h"
#include "CWebLog.h"

CAgentTickWork::CAgentTickWork(CAppcastUpdater& appcast, std::function<bool()> ownVersionKnown)
    : appcast_(appcast), ownVersionKnown_(std::move(ownVersionKnown))
{
}

void CAgentTickWork::RefreshSysParams(const std::atomic<bool>& stop)
{
    AMSysParam::Instance()->Update(&stop);
}

void CAgentTickWork::StartAppcastCheck()
{
    appcast_.CheckInBackground();
}

void CAgentTickWork::RefreshLogFile(int limitDays)
{
    // The order matters: the log is closed before old files are deleted and opened after, so the
    // cleanup does not meet the open file.
    closeLogFile();
    deleteOldLogFile(limitDays);
    openLogFile();
}

void CAgentTickWork::QueueWebLog(const wchar_t* record)
{
    // Without a web log the record is dropped silently.
    if (CWebLog* log = CWebLog::Instance()) log->Log(record);
}

bool CAgentTickWork::OwnVersionKnown()
{
    return ownVersionKnown_ && ownVersionKnown_();
}
