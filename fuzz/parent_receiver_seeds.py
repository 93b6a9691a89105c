#!/usr/bin/env python3
"""Writes the seed inputs of the parent_receiver fuzz target.

An input is one selector byte (even: QRX, odd: ZVP) and then the bytes a node
sends on an accepted parent link after the handshake: message headers, media
unit records and control messages, each laid out here at explicit offsets so
that the seeds do not depend on the engine's own writers.

Run from the repository root: python3 fuzz/parent_receiver_seeds.py
"""
import os
import struct
import zlib

CHANNEL = 77  # the channel id the fuzz target's link expects in every header
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "parent_receiver")

VIDEO, AUDIO = 0x36, 0x37
ALERT, REDIRECT, REDIRECT_EX = 0x06, 0x35, 0x4B
BROADCAST_INFO, BROADCAST_STOP, SVC_STOP, SYS_NOTIFY = 0x38, 0x39, 0x5B, 0x71

KEY_FRAME = 0x00010000
NO_CRC = 0x08000000


class Gen:
    def __init__(self, name, selector, version, chid_fmt, seq_fmt, header_size):
        self.name = name
        self.selector = selector
        self.version = version
        self.chid_fmt = chid_fmt
        self.seq_fmt = seq_fmt
        self.header_size = header_size

    def header(self, type_, length, depth=0, chid=CHANNEL):
        # QRX: ver depth type(2) reserved(4) chid(8) len(4); ZVP: ver depth type(2) chid(4) len(4)
        h = struct.pack(">BBH", self.version, depth, type_)
        if self.name == "qrx":
            h += b"\0\0\0\0"
        h += struct.pack(">" + self.chid_fmt + "I", chid, length)
        assert len(h) == self.header_size
        return h

    def message(self, type_, body, depth=0):
        return self.header(type_, len(body), depth) + body

    def record(self, seq, type_seq, attr, payload, ts, crc=True):
        # QRX: seq i64, typeSeq i64, attr u32, ts i64, ts2 i64, aux 4 x u16, n u32
        # ZVP: seq u32, typeSeq u32, attr u32, ts i64, ts2 i64, aux 4 x u16, n u32
        head = struct.pack(">" + self.seq_fmt * 2 + "Iqq4HI", seq, type_seq, attr, ts, ts, 0, 0, 0, 0, len(payload))
        data = head + payload
        return data + struct.pack(">I", zlib.crc32(data) if crc else 0)

    def unit(self, seq, video=True, attr=0, size=64, ts=None, crc=True):
        payload = bytes((seq * 7 + i) & 0xFF for i in range(size))
        ts = seq * 333333 if ts is None else ts
        return self.message(VIDEO if video else AUDIO, self.record(seq, seq, attr, payload, ts, crc))

    def redirect(self, ex, targets):
        body = struct.pack(">I", len(targets))
        for ip, port, flags, id_ in targets:
            if not ex:
                body += bytes(int(x) for x in ip.split(".")) + struct.pack(">HHI", port, flags, id_ & 0xFFFFFFFF)
            else:
                body += ip.encode().ljust(16, b"\0") + b"".ljust(64, b"\0") + struct.pack(">HH", port, flags)
                if self.name == "qrx":
                    body += struct.pack(">Qq", 0, id_)
                else:
                    body += struct.pack(">q", id_)
        return self.message(REDIRECT_EX if ex else REDIRECT, body)

    def sys_notify(self, code, text):
        t = text.encode()
        if self.name == "qrx":
            body = struct.pack(">qII", 1_700_000_000_000, code, len(t)) + t
        else:
            body = struct.pack(">III", 1_700_000_000, code, len(t)) + t
        return self.message(SYS_NOTIFY, body)


QRX = Gen("qrx", 0, 0x40, "q", "q", 20)
ZVP = Gen("zvp", 1, 0x39, "i", "I", 12)


def seeds(g):
    units = b"".join(g.unit(s, video=(s % 3 != 0), attr=KEY_FRAME if s == 1 else 0) for s in range(1, 13))
    info = struct.pack(">II", 1, 3) + b"x=1"
    targets = [("127.0.0.7", 9997, 0, 77), ("127.0.0.8", 9998, 0, -1)]
    return {
        "units": units,
        "units_large": b"".join(g.unit(s, size=1434) for s in range(1, 5)),
        "units_no_crc": b"".join(g.unit(s, attr=NO_CRC, crc=False) for s in range(1, 5)),
        "units_relayed": b"".join(g.message(VIDEO, g.record(s, s, 0, b"\x11" * 32, s * 1000), depth=3) for s in range(1, 5)),
        "unit_negative_time": g.unit(1) + g.unit(2, ts=-5) + g.unit(3),
        "unit_empty_payload": g.unit(1) + g.unit(2, size=0) + g.unit(3),
        "broadcast_info": g.unit(1) + g.message(BROADCAST_INFO, info) + g.unit(2),
        "sys_notify": g.unit(1) + g.sys_notify(0x10C, "hold on") + g.unit(2),
        "svc_stop": g.unit(1) + g.unit(2) + g.message(SVC_STOP, b""),
        "broadcast_stop": g.unit(1) + g.message(BROADCAST_STOP, b""),
        "alert": g.unit(1) + g.message(ALERT, struct.pack(">I", 0xE0000123)),
        "redirect": g.unit(1) + g.redirect(False, targets),
        "redirect_ex": g.unit(1) + g.redirect(True, targets),
    }


def main():
    os.makedirs(OUT, exist_ok=True)
    for g in (QRX, ZVP):
        for name, data in seeds(g).items():
            with open(os.path.join(OUT, f"{g.name}_{name}"), "wb") as f:
                f.write(bytes([g.selector]) + data)


if __name__ == "__main__":
    main()
