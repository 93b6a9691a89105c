// What the QRX engine's finalise uses of the network and logging exports:
// the QRX HTTP log sender (process-wide, never freed) and its stop.
#pragma once

class CHttpLogSender;

// The QRX sender: GET "/svc/trelvin/log/info?<query>" on the QRX log host.
CHttpLogSender& QRXLogSender();
// Finalise: ends the sender's thread within about boundMs (queued lines are
// dropped and counted); false when it was still alive. A later line starts
// it again.
bool StopQRXLogSender(unsigned boundMs);

// Procedure of the QRX sender's thread; param is the sender.
void* _qrx_log_send_proc(void* param);
