// The QRX service-parameter reply (JSON) applied to the QRX service record:
// for each "data" object (one, or each element of an array in order; a later
// object or key overrides an earlier one) the keys below; values not present
// keep what the record held.
//
//   "max_peer_nserving"      maximum relays; below 1 logged and replaced by 5
//   "peer_bandwidth_factor"  weighting factor with its fraction (a number, or
//                            a string holding one); 1 or below logged and
//                            replaced by 1.5
//   "p2p_mode"               the whole unsigned word (saturated past it)
//   "send_log", "send_status", "up_payload_size"   as given
//   "snapshotserver", "logserver", "vandel"   hosts, when not empty
//   "vandel_port", "vandel_relay_port"        ports, only within 1..65535
//
// Pure apart from the record's setters; any thread (the record's own locks).
#pragma once

class CQRXServiceInfo;

void ApplyServiceParamJson(const char* body, CQRXServiceInfo& info);
