// What the ZVP engine's finalise uses of the network and logging exports:
// the ZVP HTTP log sender (process-wide, never freed) and its stop.
#pragma once

class CHttpLogSender;

// The ZVP sender: GET "/vandel/log/Trelvin.do?<query>" on the ZVP log host.
CHttpLogSender& ZVPLogSender();
// Finalise: ends the sender's thread within about boundMs (queued lines are
// dropped and counted); false when it was still alive. A later line (after
// the ZVP side is initialised again) starts it again.
bool StopZVPLogSender(unsigned boundMs);

// Procedure of the ZVP sender's thread; param is the sender.
void* _zvp_log_send_proc(void* param);
