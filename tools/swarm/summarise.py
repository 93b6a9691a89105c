#!/usr/bin/env python3
"""Turns the raw records of swarm runs into figures.

A run directory, as tools/swarm/run leaves it:
  meta.env            key=value: scenario, profile, seed, steady_start_us,
                      steady_end_us, run_end_us, buffer_s (media a start-up
                      waits for), playout_s (the viewers' playout buffer),
                      commit, kernel, nproc, viewers, comparable,
                      uplinks_kbit (the viewers' uplinks in namespace order)
  scenario.conf       the scenario file the run used
  counters.jsonl      the service's per-second media bytes sent per viewer sid
  rx.txt              "<realtime us> vNN <from service> <from peers>": TCP
                      payload bytes received in namespace zsw-vNN, cumulative
                      counters sampled about once a second
  procstat.txt        "<realtime us> cpu <fields of /proc/stat's cpu line>"
  kills.txt           record files whose viewer was SIGKILLed on purpose
  viewers/vNN-K.jsonl one viewer process's records (namespace zsw-vNN,
                      K-th process in it, at address 10.77.<K+1>.NN)

Usage:
  summarise.py summary OUT_DIR RUN_DIR...   writes OUT_DIR/summary.json and
                                            the plot tables of the first valid run
  summarise.py check RUN_DIR                exit 1 when the run is broken
  summarise.py table RESULTS_DIR            the README's table of the latest
                                            summary per scenario and profile

Every figure comes from the records; a record that is missing or cut short
stops the summary with the file's name instead of a guess.
"""
import bisect
import json
import os
import re
import statistics
import sys

TAIL_S = 5.0        # continuity ignores the last seconds before a viewer left
MIN_IDLE = 0.20     # below this the machine, not the engine, set the pace
WINDOW_S = 10.0


class RecordError(Exception):
    pass


# ---------------------------------------------------------------- reading

def read_jsonl(path, allow_cut_tail=False):
    """Objects of a JSON-lines file. A line that is not a whole object is an
    error naming the file and line; only a process killed on purpose may
    leave its very last line unterminated, and that line is dropped."""
    if not os.path.isfile(path):
        raise RecordError(f"{path}: missing")
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    cut = lines[-1]
    lines = lines[:-1]
    if cut:
        if not allow_cut_tail:
            raise RecordError(f"{path}:{len(lines) + 1}: truncated record line (no line end)")
    out = []
    for no, raw in enumerate(lines, 1):
        if not raw.strip():
            continue
        try:
            obj = json.loads(raw)
        except ValueError:
            raise RecordError(f"{path}:{no}: truncated or malformed record line") from None
        if not isinstance(obj, dict):
            raise RecordError(f"{path}:{no}: record line is not an object")
        out.append(obj)
    return out


def need(obj, key, path, kind=(int, float)):
    v = obj.get(key)
    if not isinstance(v, kind) or isinstance(v, bool):
        raise RecordError(f"{path}: record {obj.get('ev', '?')} lacks '{key}'")
    return v


def read_env(path):
    if not os.path.isfile(path):
        raise RecordError(f"{path}: missing")
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                k, v = line.split("=", 1)
                env[k.strip()] = v.strip()
    return env


class Viewer:
    """One viewer process's records."""

    def __init__(self, path, killed):
        self.path = path
        self.name = os.path.basename(path)[:-len(".jsonl")]
        self.killed = killed
        recs = read_jsonl(path, allow_cut_tail=killed)
        self.open = None
        self.units = []     # (arr_us, type, seq, key, mt, gen_us, bytes, ok) in arrival order
        self.secs = []
        self.end = None
        for r in recs:
            ev = r.get("ev")
            if ev == "open":
                self.open = (need(r, "acquire_us", path), need(r, "opened_us", path), need(r, "result", path))
            elif ev == "unit":
                self.units.append((need(r, "arr_us", path), need(r, "type", path, str), need(r, "seq", path),
                                   need(r, "key", path), need(r, "mt", path), need(r, "gen_us", path),
                                   need(r, "bytes", path), need(r, "ok", path)))
            elif ev == "sec":
                self.secs.append(r)
                for k in ("t_us", "child_links", "cpu_ticks", "clk_tck", "rss_kb", "rx_bytes", "tx_bytes"):
                    need(r, k, path)
            elif ev == "end":
                self.end = need(r, "t_us", path)
            else:
                raise RecordError(f"{path}: unknown record '{ev}'")
        if self.open is None:
            raise RecordError(f"{path}: no open record")
        last = max([self.open[1]] + [u[0] for u in self.units] + [s["t_us"] for s in self.secs])
        self.left_us = self.end if self.end is not None else last
        # A unit is delivered once: a repeated (type, seq) is a duplicate.
        seen = set()
        self.first = {}     # (type, seq) -> first delivery
        self.duplicates = 0
        for u in self.units:
            k = (u[1], u[2])
            if k in seen:
                self.duplicates += 1
            else:
                seen.add(k)
                self.first[k] = u
        self.corrupt = sum(1 for u in self.units if not u[7])

    @property
    def address(self):
        # vNN-K: namespace zsw-vNN, named by its first address 10.77.1.NN
        return "10.77.1." + str(int(self.name[1:].split("-")[0]))

    def delivered_bytes(self, t0, t1):
        return sum(u[6] for u in self.first.values() if t0 <= u[0] < t1)


def namespace_address(a):
    """The namespace key (10.77.1.NN) of an address the service saw: a
    process that replaces one that left has the address 10.77.<K+1>.NN in the
    same namespace. Other addresses stay as they are."""
    p = a.split(".")
    if len(p) == 4 and p[:2] == ["10", "77"] and all(x.isdigit() for x in p[2:]) and int(p[2]) >= 1:
        return "10.77.1." + str(int(p[3]))
    return a


def read_received(path):
    """Namespace address -> [(t_us, from service, from peers)] in time order."""
    if not os.path.isfile(path):
        raise RecordError(f"{path}: missing")
    out = {}
    with open(path, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            p = line.split()
            if len(p) != 4 or not p[1].startswith("v") or not all(x.lstrip("-").isdigit() for x in (p[0], p[2], p[3])) \
                    or not p[1][1:].isdigit():
                raise RecordError(f"{path}:{no}: not a received-bytes sample")
            out.setdefault("10.77.1." + str(int(p[1][1:])), []).append((int(p[0]), int(p[2]), int(p[3])))
    for samples in out.values():
        samples.sort()
    return out


def grown(samples, k, t0, t1):
    """Bytes a cumulative counter (field k of the samples) counted from t0 to
    t1: the growth from the last sample not after t0 (0 before the first:
    the counters start with their namespace) to the last sample not after
    t1. A counter that fell was made anew: its new value is what it counted
    since. Never negative."""
    prev, total = 0, 0
    for s in samples:
        if s[0] > t1:
            break
        v = s[k]
        if s[0] > t0:
            total += v - prev if v >= prev else max(v, 0)
        prev = v
    return total


class Run:
    def __init__(self, d):
        self.dir = d
        self.meta = read_env(os.path.join(d, "meta.env"))
        try:
            self.w0 = int(self.meta["steady_start_us"])
            self.w1 = int(self.meta["steady_end_us"])
            self.end_us = int(self.meta.get("run_end_us", self.w1))
            self.buffer_s = float(self.meta.get("buffer_s", "1"))
            # Records of the stand-in before it played: continuity started
            # playing after the start-up's buffer.
            self.playout_s = float(self.meta.get("playout_s", self.buffer_s))
        except (KeyError, ValueError):
            raise RecordError(f"{os.path.join(d, 'meta.env')}: lacks the window") from None
        kills_path = os.path.join(d, "kills.txt")
        kills = set()
        if os.path.isfile(kills_path):
            with open(kills_path, encoding="utf-8") as f:
                kills = {line.strip() for line in f if line.strip()}
        vdir = os.path.join(d, "viewers")
        names = sorted(n for n in os.listdir(vdir) if n.endswith(".jsonl")) if os.path.isdir(vdir) else []
        if not names:
            raise RecordError(f"{vdir}: no viewer records")
        self.viewers = [Viewer(os.path.join(vdir, n), n in kills) for n in names]
        cpath = os.path.join(d, "counters.jsonl")
        self.counters = []
        for c in read_jsonl(cpath):
            t = need(c, "t_us", cpath)
            sent, addr = c.get("sent"), c.get("addr", {})
            if not isinstance(sent, dict) or not isinstance(addr, dict):
                raise RecordError(f"{cpath}: counters line lacks 'sent'")
            self.counters.append((t, sent, addr))
        if not self.counters:
            raise RecordError(f"{cpath}: no counters")
        self.counters.sort(key=lambda c: c[0])
        self.procstat = read_procstat(os.path.join(d, "procstat.txt"))
        self.received = read_received(os.path.join(d, "rx.txt"))

    def received_in(self, t0, t1, addr=None):
        """(from service, from peers) payload bytes received from t0 to t1, by
        one viewer namespace or all."""
        series = [self.received.get(addr, [])] if addr else self.received.values()
        return (sum(grown(s, 1, t0, t1) for s in series), sum(grown(s, 2, t0, t1) for s in series))

    def sent_at(self, t, by_addr=False):
        """The service's cumulative bytes at the last sample not after t
        (0 before the first), in total or per viewer address."""
        i = bisect.bisect_right([c[0] for c in self.counters], t) - 1
        if i < 0:
            return {} if by_addr else 0
        _, sent, addr = self.counters[i]
        if not by_addr:
            return sum(sent.values())
        out = {}
        for sid, b in sent.items():
            a = namespace_address(addr.get(sid, "?"))
            out[a] = out.get(a, 0) + b
        return out


def read_procstat(path):
    samples = []
    if not os.path.isfile(path):
        raise RecordError(f"{path}: missing")
    with open(path, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            p = line.split()
            if len(p) < 6 or p[1] != "cpu":
                raise RecordError(f"{path}:{no}: not a cpu sample")
            v = [int(x) for x in p[2:]]
            idle = v[3] + (v[4] if len(v) > 4 else 0)
            samples.append((int(p[0]), idle, sum(v[:8])))
    return samples


# ---------------------------------------------------------------- figures

def pct(values, p):
    """Nearest-rank percentile; None for no values."""
    if not values:
        return None
    s = sorted(values)
    k = max(0, min(len(s) - 1, int(-(-p * len(s) // 100)) - 1))
    return s[k]


def ratio(a, b):
    return a / b if b else None


def startup(v, buffer_s, clock):
    """(total, open, first unit, first key frame) in seconds after the
    acquire call, or None when the viewer never had B s of contiguous video
    after a key frame. B s of media means the units from a key frame up to
    media time key + B all arrived without a gap (a unit some viewer got and
    this one did not)."""
    acq, opened, _ = v.open
    if not v.units:
        return None
    first_unit = v.units[0][0]
    # One numbering for all units (audio between video) or one per type.
    units = list(v.first.values()) if shared_numbering([v]) else [u for u in v.first.values() if u[1] == "v"]
    keys = sorted((u for u in units if u[1] == "v" and u[3]), key=lambda u: u[0])
    if not keys:
        return None
    by_seq = {u[2]: u for u in units}
    group = {u[1] for u in units}
    known = sorted({seq for (t, seq) in clock if t in group} | set(by_seq))
    ready = None
    for k in keys:
        i, last = bisect.bisect_left(known, k[2]), k[0]
        while i < len(known) and known[i] in by_seq and by_seq[known[i]][4] < k[4] + buffer_s * 1000:
            last = max(last, by_seq[known[i]][0])
            i += 1
        if i < len(known) and known[i] in by_seq:       # the span reached B s of media
            ready = max(last, by_seq[known[i]][0])
            break
    if ready is None:
        return None
    s = 1e-6
    return ((ready - acq) * s, (opened - acq) * s, (first_unit - acq) * s, (keys[0][0] - acq) * s)


def shared_numbering(viewers):
    """True when audio and video units share one sequence numbering (no
    sequence number appears with both types)."""
    types = {}
    for v in viewers:
        for t, seq in v.first:
            if types.setdefault(seq, t) != t:
                return False
    return True


def media_clock(viewers):
    """(type, seq) -> media time of every unit some viewer got: the units the
    broadcaster generated, as far as the records show. Sequence numbers alone
    cannot tell: the chunks of a large unit take numbers of their own. A unit
    no viewer got is therefore not counted, which can only flatter."""
    table = {}
    for v in viewers:
        for (t, seq), u in v.first.items():
            table[(t, seq)] = u[4]
    return table


def playout_start(v, playout_s):
    """(wall time, media time) at which the viewer's play starts: playout_s
    after its first key frame came in, as the player plays; None without one."""
    keys = [u for u in v.units if u[1] == "v" and u[3]]
    if not keys:
        return None
    k = min(keys, key=lambda u: u[0])
    return k[0] + playout_s * 1e6, k[4]


def continuity(v, clock, playout_s, end_us):
    """(on time, due) units and the stall intervals of one viewer on its
    playout clock: a unit of media time mt is due playout_s after the first
    key frame came in, plus mt less that key frame's. Due units are those
    generated from its first key frame until it left (or the run ended) less
    the tail; a unit that never came is late."""
    start = playout_start(v, playout_s)
    if start is None:
        return 0, 0, []
    t0, mt0 = start
    stop = min(v.left_us, end_us) - TAIL_S * 1e6
    events = []   # (due, arrival or None)
    for (t, seq), mt in clock.items():
        due = t0 + (mt - mt0) * 1000
        if mt < mt0 or due > stop:
            continue
        u = v.first.get((t, seq))
        events.append((due, u[0] if u else None))
    events.sort(key=lambda e: (e[0], e[1] is None, e[1] or 0))
    on_time = sum(1 for due, arr in events if arr is not None and arr <= due)
    # A late unit stalls play from its due time until it arrives; a missing
    # one until the next unit that did arrive after it (or the end).
    stalls = []
    arrivals = sorted(a for _, a in events if a is not None)
    for due, arr in events:
        if arr is not None and arr <= due:
            continue
        if arr is None:
            i = bisect.bisect_right(arrivals, due)
            arr = arrivals[i] if i < len(arrivals) else stop
        if stalls and due <= stalls[-1][1]:
            stalls[-1][1] = max(stalls[-1][1], arr)
        else:
            stalls.append([due, arr])
    return on_time, len(events), stalls


def playout_delays(v, playout_s):
    """Milliseconds from each unit's generation to its play on the playout
    clock: its due time, or its arrival when it came late."""
    start = playout_start(v, playout_s)
    if start is None:
        return []
    t0, mt0 = start
    return [(max(t0 + (u[4] - mt0) * 1000, u[0]) - u[5]) / 1000
            for u in v.first.values() if u[5] > 0 and u[4] >= mt0]


# Ethernet 14 + IPv4 20 + TCP 20 + its timestamp option 12.
FRAME_HEADERS = 66


def sec_in(v, t0, t1):
    return [s for s in v.secs if t0 <= s["t_us"] <= t1]


def lsq_slope(groups):
    """Least-squares slope of y against x within each group (a viewer's own
    samples, each taken about its own means), pooled. Viewers differ by tens
    of MiB whatever their children, so one line through all of them measures
    which viewers got children, not what a child costs."""
    sxx = sxy = 0.0
    for points in groups:
        if len(points) < 2:
            continue
        mx = statistics.fmean(p[0] for p in points)
        my = statistics.fmean(p[1] for p in points)
        sxx += sum((p[0] - mx) ** 2 for p in points)
        sxy += sum((p[0] - mx) * (p[1] - my) for p in points)
    return sxy / sxx if sxx else None


# Links a viewer must hold through the window for its footprint beside the
# leaves to be read per link: leaves differ by up to 10 MiB among themselves,
# which over fewer links would be most of the 1.2 MiB a link may cost.
MIN_HELD_LINKS = 16


def beside_leaves(groups):
    """What a child link costs where links hold still: the resident memory a
    viewer holding at least MIN_HELD_LINKS links through the window has
    beyond the median viewer without any (medians over the window), per link,
    pooled over such viewers by their links; and the leaves' p10-p90 spread.
    (None, None) without such a viewer or without a leaf."""
    leaves, held = [], []
    for points in groups:
        if not points:
            continue
        links = [p[0] for p in points]
        rss = statistics.median(p[1] for p in points)
        if max(links) == 0:
            leaves.append(rss)
        elif min(links) >= MIN_HELD_LINKS:
            held.append((statistics.fmean(links), rss))
    if not leaves or not held:
        return None, None
    base = statistics.median(leaves)
    per_link = sum(rss - base for _, rss in held) / sum(n for n, _ in held)
    return per_link, pct(leaves, 90) - pct(leaves, 10)


def idle_share(samples, t0, t1):
    inside = [s for s in samples if t0 <= s[0] <= t1] or samples
    if len(inside) < 2:
        return None
    a, b = inside[0], inside[-1]
    return ratio(b[1] - a[1], b[2] - a[2])


def summarise_run(run):
    w0, w1 = run.w0, run.w1
    f = {}
    vs = run.viewers
    # P2P share at the receivers: of the payload the viewers received from
    # the service's media port and from peers, the peers' part; and the
    # service's cost: what it wrote for each byte the viewers delivered.
    # Both over the steady window, in total, per viewer, per 10 s.
    def share(t0, t1, addr=None):
        svc, peer = run.received_in(t0, t1, addr)
        return ratio(peer, svc + peer)

    d_total = sum(v.delivered_bytes(w0, w1) for v in vs)
    s_total = run.sent_at(w1) - run.sent_at(w0)
    f["p2p_share"] = share(w0, w1)
    f["server_cost"] = ratio(s_total, d_total)
    d_addr = {}
    for v in vs:
        d_addr[v.address] = d_addr.get(v.address, 0) + v.delivered_bytes(w0, w1)
    s1, s0 = run.sent_at(w1, True), run.sent_at(w0, True)
    f["p2p_share_per_viewer"] = {a: share(w0, w1, a) for a in sorted(set(d_addr) | set(run.received))}
    f["server_cost_per_viewer"] = {a: ratio(s1.get(a, 0) - s0.get(a, 0), d) for a, d in sorted(d_addr.items())}
    series, costs = [], []
    t = w0
    while t + WINDOW_S * 1e6 <= w1 + 1:
        t1 = t + WINDOW_S * 1e6
        d = sum(v.delivered_bytes(t, t1) for v in vs)
        series.append([(t - w0) / 1e6, share(t, t1)])
        costs.append([(t - w0) / 1e6, ratio(run.sent_at(t1) - run.sent_at(t), d)])
        t = t1
    f["p2p_share_per_10s"] = series
    f["server_cost_per_10s"] = costs
    fractions = []
    for v in vs:
        for s in sec_in(v, w0, w1):
            p = str(s.get("parent", "")).split("/")
            if len(p) == 2 and p[0].isdigit() and p[1].isdigit() and int(p[1]) > 0:
                fractions.append(int(p[0]) / int(p[1]))
    f["server_substream_share_avg"] = statistics.fmean(fractions) if fractions else None

    # Start-up.
    clock = media_clock(vs)
    ups = [x for x in (startup(v, run.buffer_s, clock) for v in vs) if x is not None]
    f["startup_never"] = len(vs) - len(ups)
    for i, name in enumerate(("startup_s", "startup_open_s", "startup_first_unit_s", "startup_first_key_s")):
        f[name] = {f"p{p}": pct([u[i] for u in ups], p) for p in (50, 90, 99)}
    f["startup_cdf"] = sorted(u[0] for u in ups)
    # Viewers that joined a swarm already running (churn's replacements)
    # apart from the first crowd, whose peers are all as young as they are.
    late = [x[0] for x in (startup(v, run.buffer_s, clock) for v in vs if v.open[0] >= w0) if x is not None]
    f["startup_joined_in_window_s"] = {f"p{p}": pct(late, p) for p in (50, 90, 99)}
    # How long the first crowd took to join (first to last acquire of each
    # viewer's first process): the scenario's spread, unless the machine
    # stretched it, and a stretched crowd meets a swarm already formed.
    first = [v.open[0] for v in vs if v.name.endswith("-0")]
    f["join_spread_s"] = (max(first) - min(first)) / 1e6 if first else None

    # Continuity, stalls, delay.
    on_all = due_all = 0
    per_viewer = []
    n_stalls, stall_s = 0, 0.0
    for v in vs:
        on, due, stalls = continuity(v, clock, run.playout_s, run.end_us)
        on_all += on
        due_all += due
        if due:
            per_viewer.append(on / due)
        n_stalls += len(stalls)
        stall_s += sum(b - a for a, b in stalls) / 1e6
    f["continuity"] = ratio(on_all, due_all)
    f["continuity_p10_viewer"] = pct(per_viewer, 10)
    f["continuity_per_viewer"] = sorted(per_viewer)
    f["stalls"] = n_stalls
    f["stall_seconds"] = stall_s
    # Delay as a player shows it (generation to play), and to arrival.
    delays = [d for v in vs for d in playout_delays(v, run.playout_s)]
    f["delay_ms_p50"] = pct(delays, 50)
    f["delay_ms_p99"] = pct(delays, 99)
    arrivals = [(u[0] - u[5]) / 1000 for v in vs for u in v.first.values() if u[5] > 0]
    f["arrival_delay_ms_p50"] = pct(arrivals, 50)
    f["arrival_delay_ms_p99"] = pct(arrivals, 99)

    # Control overhead: every delivered unit crossed one viewer's receiving
    # side, and the part that came from peers also a viewer's sending side.
    iface = 0
    for v in vs:
        ss = sec_in(v, w0, w1)
        if len(ss) >= 2:
            iface += (ss[-1]["rx_bytes"] - ss[0]["rx_bytes"]) + (ss[-1]["tx_bytes"] - ss[0]["tx_bytes"])
    media = d_total + max(0, d_total - s_total)
    r = ratio(iface - media, media)
    f["control_overhead"] = r
    # Where it lies. Headers: every frame's Ethernet, IP and TCP headers
    # (FRAME_HEADERS bytes: TCP with its timestamps), ACKs included; the
    # protocol's own: the TCP payload the receivers counted on their media
    # links (a peer's byte crossed its sender's interface and its receiver's)
    # beyond the media; the rest: what those counters do not see (the probe
    # host's and the service's HTTP answers, what viewers sent the service).
    packets = None
    if all("rx_packets" in s for v in vs for s in sec_in(v, w0, w1)):
        packets = 0
        for v in vs:
            ss = sec_in(v, w0, w1)
            if len(ss) >= 2:
                packets += (ss[-1]["rx_packets"] - ss[0]["rx_packets"]) + (ss[-1]["tx_packets"] - ss[0]["tx_packets"])
    svc, peer = run.received_in(w0, w1)
    protocol = ratio(svc + 2 * peer - media, media) if run.received else None
    headers = ratio(packets * FRAME_HEADERS, media) if packets is not None else None
    f["overhead_protocol"] = protocol
    f["overhead_headers"] = headers
    f["overhead_other"] = r - protocol - headers if None not in (r, protocol, headers) else None

    # Relay cost.
    cpu = bits = 0.0
    points, groups = [], []
    for v in vs:
        ss = sec_in(v, w0, w1)
        groups.append([(s["child_links"], s["rss_kb"] / 1024) for s in ss])
        prev = None
        for s in ss:
            # CPU seconds a second since the previous sample, beside the RSS
            busy = None
            if prev is not None and s["t_us"] > prev["t_us"]:
                busy = (s["cpu_ticks"] - prev["cpu_ticks"]) / max(1, s["clk_tck"]) / ((s["t_us"] - prev["t_us"]) / 1e6)
            points.append((s["child_links"], s["rss_kb"] / 1024, busy))
            prev = s
        if len(ss) >= 2 and max(s["child_links"] for s in ss) > 0:
            cpu += (ss[-1]["cpu_ticks"] - ss[0]["cpu_ticks"]) / max(1, ss[0]["clk_tck"])
            bits += (ss[-1]["tx_bytes"] - ss[0]["tx_bytes"]) * 8
    f["cpu_s_per_relayed_gbit"] = ratio(cpu, bits / 1e9)
    f["mib_per_child_link"] = lsq_slope(groups)
    f["mib_per_child_link_beside_leaves"], f["leaf_rss_spread_mib"] = beside_leaves(groups)
    f["relay_points"] = points

    # Soundness of the run itself.
    f["viewers"] = len(vs)
    f["duplicates"] = sum(v.duplicates for v in vs)
    f["corrupt"] = sum(v.corrupt for v in vs)
    f["died"] = sorted(v.name for v in vs if v.end is None and not v.killed)
    f["silent"] = sorted(v.name for v in vs if not v.units)
    f["peer_bytes"] = sum(v.delivered_bytes(0, float("inf")) for v in vs) - run.sent_at(float("inf"))
    f["idle_share"] = idle_share(run.procstat, w0, w1)
    f["valid"] = bool(f["idle_share"] is not None and f["idle_share"] >= MIN_IDLE and not f["died"])
    return f


def broken(run):
    """What makes a run broken (not merely slow)."""
    f = summarise_run(run)
    why = []
    if f["silent"]:
        why.append("viewers that received nothing: " + ", ".join(f["silent"]))
    if f["corrupt"]:
        why.append(f"{f['corrupt']} corrupt units delivered")
    if f["duplicates"]:
        why.append(f"{f['duplicates']} duplicated units delivered")
    if f["died"]:
        why.append("viewers that died: " + ", ".join(f["died"]))
    if f["peer_bytes"] <= 0:
        why.append("no unit at all came from a peer")
    return why


SCALARS = ("p2p_share", "server_cost", "server_substream_share_avg", "continuity", "continuity_p10_viewer", "stalls",
           "stall_seconds", "join_spread_s", "delay_ms_p50", "delay_ms_p99", "arrival_delay_ms_p50", "arrival_delay_ms_p99", "control_overhead", "overhead_protocol",
           "overhead_headers", "overhead_other", "cpu_s_per_relayed_gbit",
           "mib_per_child_link", "mib_per_child_link_beside_leaves", "leaf_rss_spread_mib", "idle_share", "duplicates", "corrupt")
NESTED = ("startup_s", "startup_open_s", "startup_first_unit_s", "startup_first_key_s", "startup_joined_in_window_s")


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def write_tables(out_dir, f):
    def tsv(name, rows):
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as o:
            for r in rows:
                o.write("\t".join("nan" if x is None else str(x) for x in r) + "\n")
    tsv("share.tsv", f["p2p_share_per_10s"] or [[0, None]])
    cdf = f["startup_cdf"]
    tsv("startup.tsv", [[x, (i + 1) / len(cdf)] for i, x in enumerate(cdf)] or [[0, None]])
    tsv("continuity.tsv", [[i + 1, c] for i, c in enumerate(f["continuity_per_viewer"])] or [[0, None]])
    tsv("relay.tsv", f["relay_points"] or [[0, None, None]])


def summary(out_dir, run_dirs):
    runs = [Run(d) for d in run_dirs]
    figures = [summarise_run(r) for r in runs]
    meta = runs[0].meta
    with open(os.path.join(run_dirs[0], "scenario.conf"), encoding="utf-8") as s:
        scenario_text = s.read()
    valid = [f for f in figures if f["valid"]]
    inputs = {k: meta.get(k) for k in ("commit", "kernel", "nproc", "scenario", "profile", "seed",
                                        "viewers", "comparable", "date", "playout_s", "settle_s")}
    inputs["window_s"] = str(round((runs[0].w1 - runs[0].w0) / 1e6))
    doc = {
        "inputs": inputs,
        "scenario_file": scenario_text,
        "runs": [{k: v for k, v in f.items() if k not in ("relay_points", "startup_cdf")} for f in figures],
        "valid_runs": len(valid),
        "median": {k: spread([f[k] for f in valid]) for k in SCALARS},
    }
    for k in NESTED:
        for p in ("p50", "p90", "p99"):
            doc["median"][f"{k}_{p}"] = spread([f[k][p] for f in valid])
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "summary.json"), "w", encoding="utf-8") as o:
        json.dump(doc, o, indent=1, sort_keys=True)
        o.write("\n")
    write_tables(out_dir, valid[0] if valid else figures[0])
    return doc


def fmt(m, key, scale=1.0, digits=2):
    v = m.get(key)
    if not v:
        return "–"
    if v["min"] == v["max"]:
        return f"{v['median'] * scale:.{digits}f}"
    return f"{v['median'] * scale:.{digits}f} ({v['min'] * scale:.{digits}f}–{v['max'] * scale:.{digits}f})"


def window_of(doc):
    """The steady window the scenario file asked for, in seconds, as every
    summary keeps that file; else the window the runs measured (churn's
    runs, before their leaves came at fixed times, ended a few seconds past
    it)."""
    m = re.search(r"^window_s=(\d+)", doc.get("scenario_file", ""), re.M)
    return m.group(1) if m else doc["inputs"].get("window_s") or "–"


def table(results_dir):
    """The README's table: the latest summary per scenario and profile,
    'default', 'fast', 'tuned' in that order; median (min–max) over the
    valid runs. A summary from before the receivers counted their bytes
    shows no P2P share ('–') and the server cost its old figure stood for."""
    latest = {}
    for name in sorted(os.listdir(results_dir)):
        path = os.path.join(results_dir, name, "summary.json")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                doc = json.load(f)
            i = doc["inputs"]
            latest[(i.get("scenario"), i.get("profile"))] = (name, doc)   # names sort by date
    rows = ["| scenario | profile | date | cores | viewers | window s | valid runs | P2P share | server cost "
            "| start-up p50 s | start-up p90 s | continuity | stalls | delay p50 / p99 ms | control overhead "
            "| CPU s per relayed Gbit | MiB per child link | MiB per held link beside leaves |", "|" + "---|" * 18]
    order = {"default": 0, "fast": 1, "tuned": 2}

    def share_and_cost(m):
        # Before server_cost existed, p2p_share was 1 - server cost: no
        # share at all, but the cost it stood for.
        if "server_cost" in m:
            return fmt(m, "p2p_share"), fmt(m, "server_cost")
        old = m.get("p2p_share")
        cost = {"median": 1 - old["median"], "min": 1 - old["max"], "max": 1 - old["min"]} if old else None
        return "–", fmt({"c": cost}, "c")
    for (sc, pr), (name, doc) in sorted(latest.items(), key=lambda kv: (order.get(kv[0][1], 3), kv[0][0] or "")):
        i, m = doc["inputs"], doc["median"]
        note = "" if i.get("comparable") == "1" else " (not comparable)"
        share, cost = share_and_cost(m)
        rows.append(f"| {sc} | {pr} | {i.get('date')} | {i.get('nproc')}{note} | {i.get('viewers')} "
                    f"| {window_of(doc)} | {doc['valid_runs']}/{len(doc['runs'])} | {share} | {cost} "
                    f"| {fmt(m, 'startup_s_p50')} "
                    f"| {fmt(m, 'startup_s_p90')} | {fmt(m, 'continuity', digits=4)} | {fmt(m, 'stalls', digits=0)} "
                    f"| {fmt(m, 'delay_ms_p50', digits=0)} / {fmt(m, 'delay_ms_p99', digits=0)} "
                    f"| {fmt(m, 'control_overhead')} | {fmt(m, 'cpu_s_per_relayed_gbit')} "
                    f"| {fmt(m, 'mib_per_child_link')} | {fmt(m, 'mib_per_child_link_beside_leaves')} |")
    return "\n".join(rows)


def main(argv):
    try:
        if len(argv) >= 3 and argv[1] == "check":
            why = broken(Run(argv[2]))
            for w in why:
                print(f"swarm: broken run: {w}", file=sys.stderr)
            return 1 if why else 0
        if len(argv) == 3 and argv[1] == "table":
            print(table(argv[2]))
            return 0
        if len(argv) >= 4 and argv[1] == "summary":
            summary(argv[2], argv[3:])
            return 0
    except RecordError as e:
        print(f"summarise: {e}", file=sys.stderr)
        return 3
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
