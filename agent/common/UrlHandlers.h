// The local control server's handler table and its handlers (MiniWeb calling
// convention: answer, set the length and content-type code, return
// MINIWEB_ANSWER; or return 0 for no answer). Every handler writes no more
// than the output capacity; one whose answer does not fit answers nothing,
// except "agent/", whose answer is cut to the capacity.
#pragma once

#include "MiniWeb.h"

// "agent/", "crossdomain.xml", the four "live/" rows, "rtc/check", "rtc/offer",
// the agent's own page (an empty prefix, so last), then the closing row of
// zeros.
extern const UrlHandler urlHandlerList[10];

// The page's and the streaming helper's requests (CAgentRequest) on the
// process-wide controller and system parameters.
int uhAgent(UrlHandlerParam* param);
// The cross-domain policy that lets every domain in (74 bytes, XML).
int uhCrossDomain(UrlHandlerParam* param);
// Not answered here: the streaming helper serves these itself.
int uhLiveStream(UrlHandlerParam* param);
int uhLiveStatus(UrlHandlerParam* param);
int uhLiveStop(UrlHandlerParam* param);
int uhLiveMonitor(UrlHandlerParam* param);
// The page at the agent's own address ("/", a query allowed): what answers
// there, its version and a link to the monitor page. Anything else: nothing.
int uhHome(UrlHandlerParam* param);
// A 1x1 transparent GIF (43 bytes).
int uhRtcCheck(UrlHandlerParam* param);
// Hands the request text to the WebRTC service, then answers as uhRtcCheck,
// whatever the service does with it.
int uhRtcOffer(UrlHandlerParam* param);

// The exact answer bytes.
extern const char kCrossDomainPolicy[];
constexpr unsigned kCrossDomainPolicyBytes = 74;
extern const unsigned char kBlankGif[];
constexpr unsigned kBlankGifBytes = 43;
