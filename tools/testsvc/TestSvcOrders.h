// Orders and redirections the service sends on its own initiative (scripted):
// ALERT, redirection or migration, SVC_STOP, broadcast info, system notice and
// the broadcast stop, block and terminate notices.
#pragma once

#include <cstdint>
#include <vector>

#include "CTestSvcLink.h"
#include "TestSvcTypes.h"

namespace testsvc {

enum class OrderOutcome { Sent, NotAnOrder, Ended };

// Fills in the service's own port for port 0 and, for short entries (whose id
// cannot say -1), the channel `chid` for id -1; sets flag bit 0 when migrating.
std::vector<PeerTarget> ResolveTargets(const TestSvcContext& ctx, const std::vector<PeerTarget>& targets,
                                       int64_t chid, bool shortForm, bool migrate);

// Whether a step's redirection goes out in the _EX form, given the request's.
bool UseExForm(const Step& step, bool requestWasEx);

// Sends the message that `step.action` names, with header channel id `chid`.
OrderOutcome SendOrder(CTestSvcLink& link, const Step& step, int64_t chid, bool exForm);

}  // namespace testsvc
