#!/usr/bin/env python3
"""Stands in for zqrx_testsvc and zqrx_standin (by the name it is called
under) so that tools/swarm/run can be tried without the engine: the service
listens on its --bind address and sends every connected viewer one unit
line every 100 ms, counting the bytes per connection in --counters; the
viewer connects through the namespaces' bridge and writes --record lines.
Nothing comes from peers, so a complete run is judged broken.

Options it understands (others are ignored): --bind --counters --profile
--relay-count --list-max --probe-host --capacity-substreams --roles --web; view --host --port
--record --services --playout-s --settle-s; broadcast --video-kbps --audio-kbps
--keyframe-seconds. SWARM_STUB_FAIL=service makes the service exit at once."""
import json
import os
import signal
import socket
import sys
import threading
import time

stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())


def opt(name, default=None):
    a = sys.argv
    return a[a.index(name) + 1] if name in a and a.index(name) + 1 < len(a) else default


def now_us():
    return int(time.time() * 1e6)


def service():
    if os.environ.get("SWARM_STUB_FAIL") == "service":
        sys.exit(1)
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((opt("--bind"), 0))
    srv.listen(64)
    srv.settimeout(0.1)
    port = srv.getsockname()[1]
    print(port)
    print(f"web {opt('--bind')}:{port + 1}", flush=True)
    sent, addr, conns = {}, {}, []
    counters = open(opt("--counters") or os.devnull, "a")
    seq, last = 0, 0.0
    while not stop.is_set():
        try:
            c, peer = srv.accept()
            c.settimeout(0.5)
            sid = str(len(conns) + 1)
            conns.append((sid, c))
            sent[sid], addr[sid] = 0, peer[0]
        except socket.timeout:
            pass
        line = (json.dumps({"seq": seq, "mt": seq * 100, "gen_us": now_us()}) + "\n").encode()
        seq += 1
        for sid, c in conns:
            try:
                c.sendall(line)
                sent[sid] += len(line)
            except OSError:
                pass
        if time.time() - last >= 1:
            last = time.time()
            counters.write(json.dumps({"t_us": now_us(), "sent": sent, "addr": addr}) + "\n")
            counters.flush()


def view():
    rec = open(opt("--record"), "w")
    acquire = now_us()
    s = socket.create_connection((opt("--host"), int(opt("--port"))), timeout=5)
    rec.write(json.dumps({"ev": "open", "acquire_us": acquire, "opened_us": now_us(), "result": 0}) + "\n")
    s.settimeout(0.2)
    buf, last = b"", 0.0
    while not stop.is_set():
        try:
            data = s.recv(4096)
            if not data:
                break
            buf += data
        except socket.timeout:
            pass
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            u = json.loads(line)
            rec.write(json.dumps({"ev": "unit", "seq": u["seq"], "type": "v", "key": int(u["seq"] % 10 == 0),
                                  "mt": u["mt"], "gen_us": u["gen_us"], "arr_us": now_us(),
                                  "bytes": len(line) + 1, "ok": 1}) + "\n")
        if time.time() - last >= 1:
            last = time.time()
            rec.write(json.dumps({"ev": "sec", "t_us": now_us(), "parent": "8/8", "childs": "", "child_links": 0,
                                  "upbw": 0, "cpu_ticks": 0, "clk_tck": 100, "rss_kb": 1000, "rx_bytes": 0,
                                  "tx_bytes": 0}) + "\n")
            rec.flush()
    rec.write(json.dumps({"ev": "end", "t_us": now_us(), "reason": "release"}) + "\n")
    rec.close()


def broadcast():
    print("standin: channel=7", flush=True)
    stop.wait()


if __name__ == "__main__":
    name = os.path.basename(sys.argv[0])
    if name == "zqrx_testsvc":
        service()
    elif len(sys.argv) > 1 and sys.argv[1] == "view":
        view()
    else:
        broadcast()
