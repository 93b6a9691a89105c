#!/usr/bin/env python3
"""The summariser on small hand-made runs: a 10 fps video stream with a key
frame every 10 units (media time = seq * 100 ms), generated from G0 on, each
unit arriving 50 ms after its generation unless a case says otherwise."""
import atexit
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import summarise  # noqa: E402

G0 = 1_700_000_000_000_000
S = 1_000_000
UNIT = 1000                 # bytes per unit
N_UNITS = 200               # 20 s of stream


def scratch():
    d = tempfile.mkdtemp(prefix="zsw-test-")
    atexit.register(shutil.rmtree, d, True)
    return d


def gen(seq):
    return G0 + seq * 100_000


def unit(seq, arr=None, ok=1):
    # arr: arrival in us; None: 50 ms after generation
    return {"ev": "unit", "seq": seq, "type": "v", "key": int(seq % 10 == 0), "mt": seq * 100,
            "gen_us": gen(seq), "arr_us": gen(seq) + 50_000 if arr is None else arr, "bytes": UNIT, "ok": ok}


def sec(t, child_links=0, rss_kb=50_000, cpu=0, tx=0, rx=0, packets=None):
    # packets: (rx, tx); None: a record from before the packets were counted
    s = {"ev": "sec", "t_us": t, "parent": "4/8", "childs": "", "child_links": child_links, "upbw": 0,
         "cpu_ticks": cpu, "clk_tck": 100, "rss_kb": rss_kb, "rx_bytes": rx, "tx_bytes": tx}
    if packets is not None:
        s["rx_packets"], s["tx_packets"] = packets
    return s


def viewer(first=0, last=N_UNITS - 1, skip=(), late=(), dup=(), bad=(), acquire=None, end=True, secs=(), arrive=None):
    # arrive: {seq: microseconds after its generation}; late: 2.05 s after
    recs = [{"ev": "open", "acquire_us": gen(first) - 450_000 if acquire is None else acquire,
             "opened_us": gen(first) - 400_000, "result": 0}]
    for s in range(first, last + 1):
        if s in skip:
            continue
        arr = gen(s) + 2_050_000 if s in late else None
        if arrive and s in arrive:
            arr = gen(s) + arrive[s]
        recs.append(unit(s, arr=arr, ok=0 if s in bad else 1))
        if s in dup:
            recs.append(unit(s))
    recs.extend(secs)
    if end:
        recs.append({"ev": "end", "t_us": gen(last) + 100_000, "reason": "release"})
    return recs


class RunDir:
    """A run directory written the way tools/swarm/run writes it."""

    def __init__(self, viewers, counters=None, idle=0.5, kills=(), window=(G0, G0 + 20 * S), raw=None,
                 received=(), playout_s=None, addrs=None):
        d = self.path = scratch()
        os.mkdir(os.path.join(d, "viewers"))
        with open(os.path.join(d, "meta.env"), "w") as f:
            f.write(f"scenario=flash\nprofile=fast\nseed=1\nsteady_start_us={window[0]}\n"
                    f"steady_end_us={window[1]}\nrun_end_us={G0 + 20 * S}\nbuffer_s=1\n")
            if playout_s is not None:
                f.write(f"playout_s={playout_s}\n")
        with open(os.path.join(d, "scenario.conf"), "w") as f:
            f.write("viewers=2\n")
        for name, recs in viewers.items():
            with open(os.path.join(d, "viewers", name + ".jsonl"), "w") as f:
                f.writelines(json.dumps(r) + "\n" for r in recs)
                if raw and name in raw:
                    f.write(raw[name])
        if counters is not None:
            with open(os.path.join(d, "counters.jsonl"), "w") as f:
                where = addrs or {}
                f.writelines(json.dumps({"t_us": t, "sent": sent,
                                         "addr": {k: where.get(k, "10.77.1." + k) for k in sent}}) + "\n"
                             for t, sent in counters)
        with open(os.path.join(d, "procstat.txt"), "w") as f:
            # 1000 ticks in all, idle * 1000 of them idle
            f.write(f"{G0} cpu 0 0 0 0 0 0 0 0\n")
            f.write(f"{G0 + 20 * S} cpu {int(1000 * (1 - idle))} 0 0 {int(1000 * idle)} 0 0 0 0\n")
        # received: (t_us, "vNN", from service, from peers) samples
        with open(os.path.join(d, "rx.txt"), "w") as f:
            f.writelines(f"{t} {v} {svc} {peer}\n" for t, v, svc, peer in received)
        with open(os.path.join(d, "kills.txt"), "w") as f:
            f.writelines(k + ".jsonl\n" for k in kills)

    def run(self):
        return summarise.Run(self.path)

    def figures(self):
        return summarise.summarise_run(self.run())


NO_SERVER = [(G0 - S, {}), (G0 + 30 * S, {})]


class Continuity(unittest.TestCase):
    # Due units run from the first key frame to the viewer's end less the
    # 5 s tail: t0 = key arrival + 1 s, so due(seq) = G0 + 1.05 s + seq/10 s.
    CASES = [
        # name, viewer, on time, due, stalls, stall seconds
        ("clean", viewer(), 140, 140, 0, 0.0),
        ("stall from a late unit", viewer(late={50}), 139, 140, 1, 1.0),
        ("late unit", viewer(late={50, 51}), 138, 140, 1, 1.1),
        ("missing unit", viewer(skip={50}), 139, 140, 1, 0.1),
        ("duplicate", viewer(dup={50}), 140, 140, 0, 0.0),
        # joins at seq 95: counted from its key frame at 100
        ("late joiner", viewer(first=95), 40, 40, 0, 0.0),
        # leaves after seq 79: due until 3 s after G0
        ("early leaver", viewer(last=79), 20, 20, 0, 0.0),
    ]

    def test_cases(self):
        # The other viewer makes the service know every sequence, so a unit
        # missing at one viewer still counts as due there.
        for name, v, on, due, stalls, stall_s in self.CASES:
            with self.subTest(name):
                run = RunDir({"v01-0": v, "v02-0": viewer()}, NO_SERVER).run()
                clock = summarise.media_clock(run.viewers)
                got_on, got_due, got_stalls = summarise.continuity(run.viewers[0], clock, 1.0, run.end_us)
                self.assertEqual((got_on, got_due, len(got_stalls)), (on, due, stalls))
                self.assertAlmostEqual(sum(b - a for a, b in got_stalls) / S, stall_s, places=3)

    def test_pooled_and_tenth_percentile(self):
        f = RunDir({"v01-0": viewer(late=set(range(20, 34))), "v02-0": viewer()}, NO_SERVER).figures()
        self.assertAlmostEqual(f["continuity"], (126 + 140) / 280)
        self.assertAlmostEqual(f["continuity_p10_viewer"], 126 / 140)
        self.assertEqual(f["stalls"], 1)


class ServerCost(unittest.TestCase):
    def test_each_unit_once_and_per_viewer(self):
        # Window 5..15 s: 100 units = 100 000 bytes per viewer; the service
        # sent 30 000 to v01 and 0 to v02 inside it. v01's duplicates must
        # not raise what it delivered.
        counters = [(G0, {"1": 5000}), (G0 + 5 * S, {"1": 10000}), (G0 + 15 * S - 1, {"1": 40000}),
                    (G0 + 20 * S, {"1": 90000})]
        f = RunDir({"v01-0": viewer(dup={60, 61}), "v02-0": viewer()}, counters,
                   window=(G0 + 5 * S, G0 + 15 * S)).figures()
        self.assertAlmostEqual(f["server_cost"], 30000 / 200000)
        self.assertAlmostEqual(f["server_cost_per_viewer"]["10.77.1.1"], 0.3)
        self.assertAlmostEqual(f["server_cost_per_viewer"]["10.77.1.2"], 0.0)
        self.assertEqual(f["duplicates"], 2)
        self.assertEqual([w[0] for w in f["server_cost_per_10s"]], [0.0])
        self.assertAlmostEqual(f["server_cost_per_10s"][0][1], 0.15)

    def test_a_process_that_replaced_one_counts_with_its_namespace(self):
        # v01's second process is a new host (10.77.2.1) in namespace v01:
        # its sid's bytes go to v01 with the first process's; other
        # addresses stay apart.
        counters = [(G0, {"1": 0, "5": 0, "9": 0}), (G0 + 20 * S, {"1": 10000, "5": 20000, "9": 4000})]
        f = RunDir({"v01-0": viewer(last=79), "v01-1": viewer(first=80), "v02-0": viewer()}, counters,
                   addrs={"5": "10.77.2.1", "9": "10.77.0.9"}).figures()
        cost = f["server_cost_per_viewer"]
        self.assertEqual(set(cost), {"10.77.1.1", "10.77.1.2"})
        self.assertAlmostEqual(cost["10.77.1.1"], 30000 / (N_UNITS * UNIT))
        self.assertAlmostEqual(cost["10.77.1.2"], 0.0)
        for a, key in [("10.77.1.7", "10.77.1.7"), ("10.77.3.7", "10.77.1.7"), ("10.77.0.1", "10.77.0.1"),
                       ("10.78.2.7", "10.78.2.7"), ("?", "?")]:
            self.assertEqual(summarise.namespace_address(a), key, a)

    def test_may_pass_one_when_the_service_writes_more_than_is_delivered(self):
        # The figure that went negative as a share: no bound, it is a cost.
        counters = [(G0, {"1": 0}), (G0 + 20 * S, {"1": 3 * N_UNITS * UNIT})]
        f = RunDir({"v01-0": viewer()}, counters).figures()
        self.assertGreater(f["server_cost"], 1.0)


class ControlOverhead(unittest.TestCase):
    """Interface bytes beyond the media, and where they lie: frame headers,
    the protocol's own bytes on the media links, and the rest."""
    # Each viewer delivers 200 000 bytes of units; the service wrote 300 000,
    # so peers relayed 100 000: 500 000 media bytes crossed an interface.
    COUNTERS = [(G0, {"1": 0}), (G0 + 20 * S, {"1": 300_000})]
    # Receivers: v01 200 000 + 5 000 from the service; v02 100 000 + 2 000
    # from it and 100 000 + 3 000 from peers.
    RECEIVED = [(G0, "v01", 0, 0), (G0 + 20 * S, "v01", 205_000, 0),
                (G0, "v02", 0, 0), (G0 + 20 * S, "v02", 102_000, 103_000)]

    def figures(self, packets):
        def secs(rx, tx, pk):
            return [sec(G0, packets=(0, 0) if packets else None),
                    sec(G0 + 20 * S, rx=rx, tx=tx, packets=pk if packets else None)]
        return RunDir({"v01-0": viewer(secs=secs(240_000, 20_000, (200, 100))),
                       "v02-0": viewer(secs=secs(240_000, 130_000, (200, 150)))},
                      self.COUNTERS, received=self.RECEIVED).figures()

    def test_split_into_headers_protocol_and_the_rest(self):
        f = self.figures(packets=True)
        self.assertAlmostEqual(f["control_overhead"], (630_000 - 500_000) / 500_000)
        # 205 000 + 102 000 + 2 * 103 000 on the media links
        self.assertAlmostEqual(f["overhead_protocol"], 13_000 / 500_000)
        self.assertAlmostEqual(f["overhead_headers"], 650 * summarise.FRAME_HEADERS / 500_000)
        self.assertAlmostEqual(f["overhead_protocol"] + f["overhead_headers"] + f["overhead_other"],
                               f["control_overhead"])

    def test_records_without_packet_counts_leave_the_headers_unknown(self):
        f = self.figures(packets=False)
        self.assertAlmostEqual(f["control_overhead"], 0.26)
        self.assertAlmostEqual(f["overhead_protocol"], 0.026)
        self.assertIsNone(f["overhead_headers"])
        self.assertIsNone(f["overhead_other"])


class ReceiverShare(unittest.TestCase):
    """Counters of what each viewer received: from the service, from peers."""
    # v01's counters restart at 12 s (its namespace's rules made anew); v02
    # left at 8 s and its samples stop there.
    V01 = [(G0, "v01", 0, 0), (G0 + 5 * S, "v01", 1000, 4000), (G0 + 10 * S, "v01", 2000, 9000),
           (G0 + 12 * S, "v01", 100, 500), (G0 + 15 * S, "v01", 600, 2500), (G0 + 20 * S, "v01", 700, 9500)]
    V02 = [(G0, "v02", 0, 0), (G0 + 5 * S, "v02", 0, 1000), (G0 + 8 * S, "v02", 0, 3000)]

    def figures(self, received, window=(G0 + 5 * S, G0 + 15 * S)):
        return RunDir({"v01-0": viewer(), "v02-0": viewer(last=79)}, NO_SERVER, received=received,
                      window=window).figures()

    def test_counter_reset_and_a_viewer_that_left(self):
        f = self.figures(self.V01 + self.V02)
        # v01 in 5..15 s: service 1000 + 100 + 500, peers 5000 + 500 + 2000
        self.assertAlmostEqual(f["p2p_share_per_viewer"]["10.77.1.1"], 7500 / 9100)
        # v02 received 2000 from peers until it left, none from the service
        self.assertAlmostEqual(f["p2p_share_per_viewer"]["10.77.1.2"], 1.0)
        self.assertAlmostEqual(f["p2p_share"], 9500 / 11100)

    def test_per_10s(self):
        f = self.figures(self.V01, window=(G0, G0 + 20 * S))
        self.assertEqual([w[0] for w in f["p2p_share_per_10s"]], [0.0, 10.0])
        self.assertAlmostEqual(f["p2p_share_per_10s"][0][1], 9000 / 11000)
        # 10..20 s: service 100 + 500 + 100, peers 500 + 2000 + 7000
        self.assertAlmostEqual(f["p2p_share_per_10s"][1][1], 9500 / 10200)

    def test_share_stays_within_bounds(self):
        cases = [
            # name, samples of v01, share (None: nothing received)
            ("nothing received", [(G0, "v01", 0, 0), (G0 + 20 * S, "v01", 0, 0)], None),
            ("service only", [(G0, "v01", 0, 0), (G0 + 20 * S, "v01", 5000, 0)], 0.0),
            ("peers only", [(G0, "v01", 0, 0), (G0 + 20 * S, "v01", 0, 5000)], 1.0),
            # a plain difference across the fall would be negative
            ("counters fell", [(G0, "v01", 9000, 9000), (G0 + 10 * S, "v01", 10, 30), (G0 + 20 * S, "v01", 20, 40)],
             40 / 60),
            ("no sample before the window", [(G0 + 10 * S, "v01", 300, 100)], 0.25),
            ("no samples at all", [], None),
        ]
        for name, samples, want in cases:
            with self.subTest(name):
                got = self.figures(samples, window=(G0 + S, G0 + 20 * S))
                shares = [got["p2p_share"]] + list(got["p2p_share_per_viewer"].values()) + \
                    [w[1] for w in got["p2p_share_per_10s"]]
                for x in shares:
                    self.assertTrue(x is None or 0.0 <= x <= 1.0, shares)
                if want is None:
                    self.assertIsNone(got["p2p_share"])
                else:
                    self.assertAlmostEqual(got["p2p_share"], want)

    def test_sample_lines_that_are_not_samples_name_file_and_line(self):
        d = RunDir({"v01-0": viewer()}, NO_SERVER, received=[(G0, "v01", 0, 0)])
        with open(os.path.join(d.path, "rx.txt"), "a") as f:
            f.write(f"{G0 + S} v01 12\n")
        with self.assertRaisesRegex(summarise.RecordError, r"rx.txt:2: not a received-bytes sample"):
            d.run()
        os.remove(os.path.join(d.path, "rx.txt"))
        with self.assertRaisesRegex(summarise.RecordError, r"rx.txt: missing"):
            d.run()


class Playout(unittest.TestCase):
    """Continuity and delay on the player's clock: play starts the buffer
    after the first key frame came in (seq 0, 50 ms after its generation),
    so unit seq is due 6.05 s after its generation under a 6 s buffer."""

    def test_due_on_the_playout_clock(self):
        # Due units: from seq 0 until 5 s before the viewer's end (gen(199) +
        # 0.1 s): G0 + 6.05 s + seq/10 s <= G0 + 15 s, seq 0..89.
        cases = [
            # name, buffer, arrival of seq 50 after its generation, on time, due
            ("5 s after generation, 6 s buffer", 6.0, 5 * S, 90, 90),
            ("just before its due time", 6.0, 6_040_000, 90, 90),
            ("after its due time", 6.0, 6_100_000, 89, 90),
            ("5 s after generation, 1 s buffer", 1.0, 5 * S, 139, 140),
        ]
        for name, buffer_s, after, on, due in cases:
            with self.subTest(name):
                run = RunDir({"v01-0": viewer(arrive={50: after}), "v02-0": viewer()}, NO_SERVER).run()
                clock = summarise.media_clock(run.viewers)
                got = summarise.continuity(run.viewers[0], clock, buffer_s, run.end_us)
                self.assertEqual(got[:2], (on, due))

    def test_run_plays_on_its_playout_buffer_and_starts_up_on_one_second(self):
        # A unit 5 s late, under the run's 6 s buffer: no stall, delay is
        # the buffer's; start-up still waits only for 1 s of media.
        f = RunDir({"v01-0": viewer(arrive={50: 5 * S}), "v02-0": viewer()}, NO_SERVER, playout_s=6).figures()
        self.assertEqual((f["continuity"], f["stalls"]), (1.0, 0))
        self.assertAlmostEqual(f["delay_ms_p50"], 6050)
        self.assertAlmostEqual(f["arrival_delay_ms_p50"], 50)
        self.assertAlmostEqual(f["startup_s"]["p50"], 1.5)
        f = RunDir({"v01-0": viewer(arrive={50: 5 * S}), "v02-0": viewer()}, NO_SERVER, playout_s=1).figures()
        self.assertEqual(f["stalls"], 1)


class Startup(unittest.TestCase):
    def test_parts_and_gap_before_buffer(self):
        # Acquire 0.5 s before the key frame at seq 0 arrives; ready when the
        # unit 1 s of media later (seq 10) is in: 1.5 s. A gap inside that
        # second pushes it to the next key frame (seq 20 completes: 2.5 s).
        run = RunDir({"v01-0": viewer(), "v02-0": viewer(skip={5})}, NO_SERVER).run()
        got = [summarise.startup(v, 1.0, summarise.media_clock(run.viewers)) for v in run.viewers]
        self.assertAlmostEqual(got[0][0], 1.5)
        self.assertAlmostEqual(got[0][1], 0.05)    # open returned
        self.assertAlmostEqual(got[0][2], 0.5)     # first unit
        self.assertAlmostEqual(got[0][3], 0.5)     # first key frame
        self.assertAlmostEqual(got[1][0], 2.5)

    def test_numbers_no_viewer_got_are_no_gap(self):
        # The chunks of a large unit take sequence numbers of their own.
        run = RunDir({"v01-0": viewer(skip={2, 3}), "v02-0": viewer(skip={2, 3})}, NO_SERVER).run()
        clock = summarise.media_clock(run.viewers)
        self.assertAlmostEqual(summarise.startup(run.viewers[0], 1.0, clock)[0], 1.5)
        self.assertEqual(summarise.continuity(run.viewers[0], clock, 1.0, run.end_us)[:2], (138, 138))

    def test_joiners_of_a_running_swarm_apart(self):
        # v02 acquires 9.05 s in, inside the window from 5 s: its key frame
        # at seq 100 arrives at 10.05 s, seq 110 at 11.05 s: 2 s.
        window = (G0 + 5 * S, G0 + 20 * S)
        f = RunDir({"v01-0": viewer(), "v02-0": viewer(first=95)}, NO_SERVER, window=window).figures()
        self.assertAlmostEqual(f["startup_s"]["p90"], 2.0)
        self.assertAlmostEqual(f["startup_s"]["p50"], 1.5)
        self.assertEqual({k: round(v, 6) for k, v in f["startup_joined_in_window_s"].items()},
                         {"p50": 2.0, "p90": 2.0, "p99": 2.0})
        f = RunDir({"v01-0": viewer()}, NO_SERVER, window=window).figures()
        self.assertEqual(f["startup_joined_in_window_s"], {"p50": None, "p90": None, "p99": None})

    def test_join_spread_of_the_first_crowd(self):
        cases = [
            # name, viewers' first processes' acquires (s after G0), replacements' acquires, spread
            ("one viewer", [0.0], [], 0.0),
            ("crowd in order", [0.0, 2.5, 5.0], [], 5.0),
            ("crowd out of order", [4.0, 0.5, 2.0], [], 3.5),
            ("replacements are not the crowd", [0.0, 5.0], [9.0], 5.0),
        ]
        for name, crowd, later, want in cases:
            with self.subTest(name):
                vs = {f"v{i + 1:02d}-0": viewer(acquire=G0 + int(t * S)) for i, t in enumerate(crowd)}
                vs.update({f"v{i + 1:02d}-1": viewer(acquire=G0 + int(t * S)) for i, t in enumerate(later)})
                self.assertAlmostEqual(RunDir(vs, NO_SERVER).figures()["join_spread_s"], want)

    def test_no_key_frame_means_no_startup(self):
        run = RunDir({"v01-0": viewer(first=1, last=9)}, NO_SERVER).run()
        self.assertIsNone(summarise.startup(run.viewers[0], 1.0, summarise.media_clock(run.viewers)))


class BadRecords(unittest.TestCase):
    def test_missing_counters_file_names_it(self):
        d = RunDir({"v01-0": viewer()}, counters=None)
        with self.assertRaisesRegex(summarise.RecordError, "counters.jsonl: missing"):
            d.run()
        self.assertEqual(summarise.main(["summarise.py", "check", d.path]), 3)

    def test_truncated_record_line_names_file_and_line(self):
        cases = [
            ("cut without line end", '{"ev":"unit","seq":3', r"v01-0.jsonl:\d+: truncated record line"),
            ("cut inside, line end", '{"ev":"unit","seq":3\n', r"v01-0.jsonl:\d+: truncated or malformed"),
            ("key missing", '{"ev":"unit","seq":3}\n', r"v01-0.jsonl: record unit lacks"),
        ]
        for name, raw, pattern in cases:
            with self.subTest(name):
                d = RunDir({"v01-0": viewer(end=False)}, NO_SERVER, raw={"v01-0": raw})
                with self.assertRaisesRegex(summarise.RecordError, pattern):
                    d.run()
                out = scratch()
                self.assertEqual(summarise.main(["summarise.py", "summary", out, d.path]), 3)
                self.assertFalse(os.path.exists(os.path.join(out, "summary.json")))

    def test_viewer_killed_on_purpose_may_end_mid_line(self):
        d = RunDir({"v01-0": viewer(end=False), "v02-0": viewer()}, NO_SERVER,
                   kills={"v01-0"}, raw={"v01-0": '{"ev":"unit","se'})
        f = d.figures()
        self.assertEqual(f["died"], [])
        self.assertTrue(f["valid"])


class Validity(unittest.TestCase):
    def test_check_flags_broken_runs(self):
        served = [(G0, {"1": 0}), (G0 + 20 * S, {"1": 150 * UNIT})]
        cases = [
            ("sound", {"v01-0": viewer(), "v02-0": viewer()}, served, [], ""),
            ("a viewer got nothing", {"v01-0": viewer(), "v02-0": viewer(first=5, last=4)}, served, [],
             "received nothing: v02-0"),
            ("corrupt unit", {"v01-0": viewer(bad={7}), "v02-0": viewer()}, served, [], "1 corrupt"),
            ("duplicated unit", {"v01-0": viewer(dup={7}), "v02-0": viewer()}, served, [], "1 duplicated"),
            ("crash", {"v01-0": viewer(end=False), "v02-0": viewer()}, served, [], "died: v01-0"),
            ("planned kill", {"v01-0": viewer(end=False), "v02-0": viewer()}, served, ["v01-0"], ""),
            ("nothing from peers", {"v01-0": viewer(), "v02-0": viewer()},
             [(G0, {"1": 0}), (G0 + 20 * S, {"1": 2 * N_UNITS * UNIT})], [], "no unit at all came from a peer"),
        ]
        for name, vs, counters, kills, why in cases:
            with self.subTest(name):
                got = "; ".join(summarise.broken(RunDir(vs, counters, kills=kills).run()))
                if why:
                    self.assertIn(why, got)
                else:
                    self.assertEqual(got, "")

    def test_invalid_runs_stay_out_of_medians(self):
        good = RunDir({"v01-0": viewer(), "v02-0": viewer()}, NO_SERVER)
        busy = RunDir({"v01-0": viewer(late={50}), "v02-0": viewer()}, NO_SERVER, idle=0.1)
        died = RunDir({"v01-0": viewer(late={50}), "v02-0": viewer(end=False)}, NO_SERVER)
        out = scratch()
        doc = summarise.summary(out, [good.path, busy.path, died.path])
        self.assertEqual([r["valid"] for r in doc["runs"]], [True, False, False])
        self.assertEqual(doc["valid_runs"], 1)
        self.assertEqual(doc["median"]["continuity"], {"median": 1.0, "min": 1.0, "max": 1.0})
        self.assertTrue(os.path.isfile(os.path.join(out, "share.tsv")))


class Table(unittest.TestCase):
    def test_latest_summary_per_scenario_and_profile_default_first(self):
        results = scratch()
        runs = [("2026-01-01-flash-default", "default", "1", viewer(late={50})),
                ("2026-02-01-flash-default", "default", "1", viewer()),
                ("2026-02-01-flash-fast", "fast", "0", viewer())]
        for name, profile, comparable, v in runs:
            d = RunDir({"v01-0": v, "v02-0": viewer()}, NO_SERVER)
            with open(os.path.join(d.path, "meta.env"), "a") as f:
                f.write(f"profile={profile}\ncomparable={comparable}\nnproc=2\ndate={name[:10]}\n")
            summarise.summary(os.path.join(results, name), [d.path])
        rows = summarise.table(results).split("\n")[2:]
        self.assertEqual(len(rows), 2)
        self.assertRegex(rows[0], r"^\| flash \| default \| 2026-02-01 \| 2 \|.*\| 1\.0000 \|")
        self.assertRegex(rows[1], r"^\| flash \| fast \| 2026-02-01 \| 2 \(not comparable\) \|")

    def test_columns_and_summaries_from_before_the_receivers_counted(self):
        # An older summary's p2p_share was 1 - server cost: shown as no
        # share, and as the cost it stood for.
        results = scratch()
        d = RunDir({"v01-0": viewer(), "v02-0": viewer()}, [(G0, {"1": 0}), (G0 + 20 * S, {"1": 50 * UNIT})],
                   received=[(G0, "v01", 0, 0), (G0 + 20 * S, "v01", 1000, 3000)])
        with open(os.path.join(d.path, "meta.env"), "a") as f:
            f.write("profile=tuned\ncomparable=1\nnproc=8\ndate=2026-03-01\n")
        summarise.summary(os.path.join(results, "2026-03-01-flash-tuned"), [d.path])
        old = os.path.join(results, "2026-01-01-relay-fast")
        os.mkdir(old)
        with open(os.path.join(old, "summary.json"), "w") as f:
            json.dump({"inputs": {"scenario": "relay", "profile": "fast", "comparable": "1", "nproc": "8",
                                  "date": "2026-01-01", "viewers": "32"},
                       "runs": [{}], "valid_runs": 1,
                       "scenario_file": "viewers=32\nwindow_s=240\n",
                       "median": {"p2p_share": {"median": -4.5, "min": -4.6, "max": -4.2}}}, f)
        head, _, *rows = summarise.table(results).split("\n")
        cols = [c.strip() for c in head.strip("|").split("|")]
        self.assertEqual(cols[5:9], ["window s", "valid runs", "P2P share", "server cost"])
        tuned = [c.strip() for c in rows[1].strip("|").split("|")]
        relay = [c.strip() for c in rows[0].strip("|").split("|")]
        self.assertEqual(len(tuned), len(cols))
        self.assertEqual(tuned[:2], ["flash", "tuned"])     # fast before tuned
        self.assertEqual(tuned[5], "20")                    # the run's steady window
        self.assertEqual(tuned[7:9], ["0.75", "0.12"])      # 3000 of 4000; 50 of 400 units
        self.assertEqual(relay[5], "240")                   # from the scenario file it ran
        self.assertEqual(relay[7:9], ["–", "5.50 (5.20–5.60)"])


class RelayCost(unittest.TestCase):
    def test_cpu_per_gbit_and_memory_per_child_link(self):
        # 4 s of CPU for 2 Gbit sent while relaying; 1.5 MiB more per link;
        # the server served half the sub-streams.
        secs = [sec(G0 + i * S, child_links=i, rss_kb=50_000 + 1536 * i, cpu=100 * i, tx=62_500_000 * i)
                for i in range(5)]
        f = RunDir({"v01-0": viewer(secs=secs)}, NO_SERVER).figures()
        self.assertAlmostEqual(f["cpu_s_per_relayed_gbit"], 4 / 2)
        self.assertAlmostEqual(f["mib_per_child_link"], 1.5)
        self.assertAlmostEqual(f["server_substream_share_avg"], 0.5)

    def test_memory_per_child_link_within_each_viewer(self):
        # Each viewer grows by 1 MiB a link, but the one with more links has
        # the smaller footprint: a line through all points would slope down.
        small = [sec(G0 + i * S, child_links=4 + i, rss_kb=20_000 + 1024 * i) for i in range(5)]
        large = [sec(G0 + i * S, child_links=i, rss_kb=60_000 + 1024 * i) for i in range(5)]
        still = [sec(G0 + i * S, child_links=2, rss_kb=40_000 + 9000 * i) for i in range(5)]
        f = RunDir({"v01-0": viewer(secs=small), "v02-0": viewer(secs=large), "v03-0": viewer(secs=still)},
                   NO_SERVER).figures()
        self.assertAlmostEqual(f["mib_per_child_link"], 1.0)
        f = RunDir({"v03-0": viewer(secs=still)}, NO_SERVER).figures()
        self.assertIsNone(f["mib_per_child_link"])

    def test_memory_per_child_link_beside_the_leaves(self):
        # A relay that holds its links through the window has no slope of its
        # own; beside the viewers without children it has a figure, once it
        # holds enough links for the leaves' spread to say little per link.
        def hold(links, mib, wobble=0):
            return [sec(G0 + i * S, child_links=links, rss_kb=int((mib + wobble * (i % 2)) * 1024)) for i in range(5)]
        leaves = {"v02-0": viewer(secs=hold(0, 49)), "v03-0": viewer(secs=hold(0, 50, wobble=0.5)),
                  "v04-0": viewer(secs=hold(0, 51))}
        relay32 = hold(32, 50 + 0.75 * 32)
        leaving = [sec(G0 + i * S, child_links=32 if i < 3 else 0, rss_kb=(50 + 24) * 1024) for i in range(5)]
        cases = [
            ("a relay of 32 links", {"v01-0": viewer(secs=relay32), **leaves}, 0.75),
            ("two relays, weighed by their links",
             {"v01-0": viewer(secs=relay32), "v05-0": viewer(secs=hold(16, 50 + 1.5 * 16)), **leaves}, 1.0),
            ("too few links for the leaves' spread", {"v01-0": viewer(secs=hold(8, 58)), **leaves}, None),
            ("links that did not hold through the window", {"v01-0": viewer(secs=leaving), **leaves}, None),
            ("no leaf to stand beside", {"v01-0": viewer(secs=relay32)}, None),
        ]
        for name, vs, want in cases:
            with self.subTest(name):
                f = RunDir(vs, NO_SERVER).figures()
                if want is None:
                    self.assertIsNone(f["mib_per_child_link_beside_leaves"])
                else:
                    self.assertAlmostEqual(f["mib_per_child_link_beside_leaves"], want, places=3)
                    self.assertAlmostEqual(f["leaf_rss_spread_mib"], 2.0)


if __name__ == "__main__":
    unittest.main()
