// The extern declarations of every template that a generation's own source
// compiles once (codec, channel, caster, listener, commands, queues, overlay
// manager, parameters, user info). A source that compiles other templates
// once includes this first, so that it does not carry copies of those: a
// test linking the static library would otherwise take that source's object
// for such a copy, and with it everything that object needs.
#pragma once

#include "CQRXCaster.h"
#include "CQRXChannel.h"
#include "CQRXCommand.h"
#include "CQRXListener.h"
#include "CQRXMediaQueue.h"
#include "CQRXMsg.h"
#include "CQRXOverlayManager.h"
#include "CQRXSysParam.h"
#include "CQRXUserInfo.h"
#include "mox/CZVPCaster.h"
#include "mox/CZVPChannel.h"
#include "mox/CZVPCommand.h"
#include "mox/CZVPListener.h"
#include "mox/CZVPMediaCQueue.h"
#include "mox/CZVPMsg.h"
#include "mox/CZVPOverlayManager.h"
#include "mox/CZVPStreamData.h"
#include "mox/CZVPSysParam.h"
#include "mox/CZVPUserInfo.h"
