#!/usr/bin/env python3
"""Writes the seed inputs of the dialogue fuzz targets (http_dialogue,
server_queries, viewer_open with the channel's server queries, broadcast_start): a form byte, then what the far side sends,
headers laid out here at explicit offsets so that the seeds do not depend on
the engine's own writers.

Run from the repository root: python3 fuzz/dialogue_seeds.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def header(gen, msg_type, chid, length, depth=0):
    if gen == "qrx":  # 20 bytes: version, depth, type, 4 reserved, i64 id, u32 length
        return struct.pack(">BBH4xqI", 0x40, depth, msg_type, chid, length)
    return struct.pack(">BBHiI", 0x39, depth, msg_type, chid, length)  # 12 bytes


def msg(gen, msg_type, chid, body=b"", depth=0):
    return header(gen, msg_type, chid, len(body), depth) + body


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def http():
    answers = {
        "length": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "chunked": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "close": b"HTTP/1.1 200 OK\r\n\r\nuntil the end",
        "interim": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
    }
    for form in range(8):
        for name, a in answers.items():
            write("http_dialogue", "%s_%d" % (name, form), bytes([form]) + a)


def queries():
    for sel, gen in ((0, "qrx"), (1, "zvp")):
        isp = msg(gen, 0x40, -1 if gen == "qrx" else 0, b"\x00\x03skt\x00\x0911.22.33.44\x00\x00")
        write("server_queries", gen + "_isp", bytes([sel]) + isp)
        sample = msg(gen, 0x13, 0, b"\xff" * 64)
        on, ack = msg(gen, 0x12, 0), msg(gen, 0x14, 0)
        write("server_queries", gen + "_probe", bytes([sel | 2]) + struct.pack(">H", len(sample)) + sample + on + ack)
        lst = msg(gen, 0x62 if gen == "zvp" else 0x6D, 500, b"\x00\x00\x00\x00")
        write("server_queries", gen + "_channel_list", bytes([sel | 4]) + lst)


def viewer_open():
    for sel, gen in ((0, "qrx"), (1, "zvp")):
        info = msg(gen, 0x4A if gen == "qrx" else 0x34, 1000, b"\x00" * 64, depth=4)
        peers = msg(gen, 0x68 if gen == "qrx" else 0x52, 1000, b"\x00\x00\x00\x00")
        write("viewer_open", gen + "_join", bytes([sel]) + struct.pack(">H", len(info)) + info + peers)
        # A description read whole (all fields zero, no media type), so that
        # the open goes on to the peer list: QRX's CHANNEL_INFO_EX is 1020
        # bytes before the media-type count, ZVP's CHANNEL_INFO 736.
        # Then an empty peer list read whole: the sequence window (two 64-bit
        # numbers in QRX's LIST_RES_EX, two 32-bit ones in ZVP's LIST_RES)
        # and a count of 0.
        whole = msg(gen, 0x4A if gen == "qrx" else 0x34, 1000, b"\x00" * (1024 if gen == "qrx" else 740), depth=4)
        none = msg(gen, 0x68 if gen == "qrx" else 0x52, 1000, b"\x00" * (20 if gen == "qrx" else 12))
        write("viewer_open", gen + "_join_whole", bytes([sel]) + struct.pack(">H", len(whole)) + whole + none)
        alert = msg(gen, 0x06, 1000, b"\xe0\x00\x01\x01")
        write("viewer_open", gen + "_alert", bytes([sel]) + struct.pack(">H", len(alert)) + alert)
        write("viewer_open", gen + "_peer_list", bytes([sel | 2]) + peers)
        write("viewer_open", gen + "_peer_list_alert", bytes([sel | 2]) + alert)
        # The root-id query (bits 1-2 = 2) and the conversions (3; bit 3 the
        # video sequence number), each answered, or refused by an ALERT.
        write("viewer_open", gen + "_root_id", bytes([sel | 4]) + msg(gen, 0x47, 1000, struct.pack(">q", 4242)))
        write("viewer_open", gen + "_root_id_short", bytes([sel | 4]) + msg(gen, 0x3E, 1000, struct.pack(">I", 4242)))
        write("viewer_open", gen + "_root_id_alert", bytes([sel | 4]) + alert)
        conv = msg(gen, 0x82, 1000, struct.pack(">q", 98765))
        write("viewer_open", gen + "_conv_time", bytes([sel | 6]) + conv)
        write("viewer_open", gen + "_conv_seq", bytes([sel | 6 | 8]) + conv)
        write("viewer_open", gen + "_conv_alert", bytes([sel | 6]) + alert)


def broadcast_start():
    for sel, gen in ((0, "qrx"), (1, "zvp")):
        on = msg(gen, 0x32, 0, b"\x00\x00\x00\x00\x00\x00\x04\xd2" if gen == "qrx" else b"\x00\x00\x04\xd2")
        alert = msg(gen, 0x06, 0, b"\xe0\x00\x01\x01")
        write("broadcast_start", gen + "_channel_on", bytes([sel]) + on)
        write("broadcast_start", gen + "_channel_on_then_alert", bytes([sel]) + on + alert)
        write("broadcast_start", gen + "_alert", bytes([sel]) + alert)


http()
queries()
viewer_open()
broadcast_start()
