// The ZVP service-parameter reply (key=value text, tokens separated by "&",
// the walk ending at the first empty token) applied to the ZVP service
// record. Each token is matched by prefix, case-sensitively, in this order:
// "maxpeernserving=", "peerbandwidthfactor=", "p2pmode=", "sendlog=",
// "sendstatus=", "up_payload_size=", "vandel_relay_port=", "vandel_port=",
// "authserver=", "snapshotserver=", "logserver=", "vandel="; others are
// ignored. Relays below 1 become 5 and factors of 1 or below 1.5 (both
// logged); ports only within 1..65535; hosts only when not empty.
//
// Pure apart from the record's setters; any thread (the record's own locks).
#pragma once

class CZVPServiceInfo;

void ApplyServiceParamText(const wchar_t* text, CZVPServiceInfo& info);
