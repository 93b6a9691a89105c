#!/usr/bin/env python3
"""tools/swarm/rxcount in real network namespaces: a viewer namespace gets
known byte counts over TCP from the service's media port, from another port
of the service and from a peer, and the counters give exactly the payload of
each kind. Needs root; exits 77 (skipped) without it."""
import os
import shutil
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RXCOUNT = os.path.join(HERE, "..", "rxcount")
# Not zsw-: a swarm run removes every zsw- namespace it finds.
VIEWER, OTHERS = "zrx-test-v", "zrx-test-o"


def sh(*args):
    subprocess.run(args, check=True, capture_output=True)


def in_ns(ns, code, *args):
    return subprocess.Popen(["ip", "netns", "exec", ns, sys.executable, "-c", code, *map(str, args)],
                            stdout=subprocess.PIPE, text=True)


# Listens on addr:port and sends each accepted connection its byte count, in
# writes of varied sizes; prints "ready" once it listens.
SERVER = """
import socket, sys
addr, port, counts = sys.argv[1], int(sys.argv[2]), [int(x) for x in sys.argv[3:]]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind((addr, port)); s.listen(8)
print("ready", flush=True)
for n in counts:
    c, _ = s.accept()
    i = 0
    while n > 0:
        k = min(n, 700 + (i * 997) % 20000); c.sendall(b"x" * k); n -= k; i += 1
    c.shutdown(socket.SHUT_WR); c.recv(1); c.close()
"""
# Connects to each addr:port in turn and reads until the sender ends.
CLIENT = """
import socket, sys
for target in sys.argv[1:]:
    a, p = target.rsplit(":", 1)
    c = socket.create_connection((a, int(p))); n = 0
    while True:
        d = c.recv(65536)
        if not d: break
        n += len(d)
    print(n, flush=True); c.close()
"""


class RxCount(unittest.TestCase):
    def setUp(self):
        for ns in (VIEWER, OTHERS):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
            sh("ip", "netns", "add", ns)
            self.addCleanup(subprocess.run, ["ip", "netns", "del", ns], capture_output=True)
        sh("ip", "-n", VIEWER, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", OTHERS)
        sh("ip", "-n", VIEWER, "addr", "add", "10.77.1.5/16", "dev", "eth0")
        # The other side is the service (10.77.0.1), the probe service
        # (10.77.0.2) and two peers, a first viewer process (10.77.1.6) and
        # one that replaced a viewer (10.77.3.6), at once.
        for a in ("10.77.0.1", "10.77.0.2", "10.77.1.6", "10.77.3.6"):
            sh("ip", "-n", OTHERS, "addr", "add", a + "/16", "dev", "eth0")
        for ns in (VIEWER, OTHERS):
            sh("ip", "-n", ns, "link", "set", "eth0", "up")
            sh("ip", "-n", ns, "link", "set", "lo", "up")

    def serve(self, addr, port, *counts):
        p = in_ns(OTHERS, SERVER, addr, port, *counts)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return p

    def retransmitted(self):
        """Segments the other side sent again (its namespace's TCP counters)."""
        out = subprocess.run(["ip", "netns", "exec", OTHERS, "cat", "/proc/net/snmp"], check=True,
                             capture_output=True, text=True).stdout
        names, values = [l.split()[1:] for l in out.splitlines() if l.startswith("Tcp:")]
        return int(values[names.index("RetransSegs")])

    def read(self):
        out = subprocess.run([RXCOUNT, "read", VIEWER], check=True, capture_output=True, text=True).stdout
        return tuple(int(x) for x in out.split())

    def test_payload_from_the_media_port_and_from_peers(self):
        sh(RXCOUNT, "install", VIEWER, "10.77.0.1", "4000", "10.77.1.0-10.77.255.255")
        self.assertEqual(self.read(), (0, 0))
        media = self.serve("10.77.0.1", 4000, 1_234_567, 89)
        web = self.serve("10.77.0.1", 4001, 300_000)        # the service, but not its media port
        probe = self.serve("10.77.0.2", 4000, 70_000)       # the probe service: neither
        peer = self.serve("10.77.1.6", 5000, 2_000_001)
        later = self.serve("10.77.3.6", 5000, 500_003)
        client = in_ns(VIEWER, CLIENT, "10.77.0.1:4000", "10.77.0.1:4000", "10.77.0.1:4001", "10.77.0.2:4000",
                       "10.77.1.6:5000", "10.77.3.6:5000")
        got = [int(client.stdout.readline()) for _ in range(6)]
        self.assertEqual(client.wait(), 0)
        for p in (media, web, probe, peer, later):
            p.wait()
        self.assertEqual(got, [1_234_567, 89, 300_000, 70_000, 2_000_001, 500_003])
        # A segment that arrived and was then dropped before the socket (a
        # loaded machine) comes again and counts twice: the counts are the
        # payload that arrived, exact when nothing was sent again.
        service, peers = self.read()
        again = self.retransmitted()
        if again == 0:
            self.assertEqual((service, peers), (1_234_567 + 89, 2_000_001 + 500_003), "nothing was sent again")
        else:
            self.assertGreaterEqual(service, 1_234_567 + 89)
            self.assertGreaterEqual(peers, 2_000_001 + 500_003)
            self.assertLessEqual(service + peers - (1_234_567 + 89 + 2_000_001 + 500_003), again * 65536)

    def test_a_segment_dropped_after_the_count_counts_again(self):
        sh(RXCOUNT, "install", VIEWER, "10.77.0.1", "4000", "10.77.1.0/24")
        # After the counters (priority 0): the first data segments from the
        # media port are dropped, so the service sends them again.
        rules = ("table ip zrxdrop { chain in { type filter hook input priority 10; policy accept; "
                 "ip saddr 10.77.0.1 tcp sport 4000 ip length > 200 quota until 3000 bytes drop; }; }")
        subprocess.run(["ip", "netns", "exec", VIEWER, "nft", "-f", "-"], input=rules, text=True, check=True)
        media = self.serve("10.77.0.1", 4000, 100_000)
        client = in_ns(VIEWER, CLIENT, "10.77.0.1:4000")
        self.assertEqual(int(client.stdout.readline()), 100_000)
        self.assertEqual(client.wait(), 0)
        media.wait()
        service, peers = self.read()
        self.assertGreater(self.retransmitted(), 0)
        self.assertGreater(service, 100_000)
        self.assertLessEqual(service - 100_000, self.retransmitted() * 65536)
        self.assertEqual(peers, 0)

    def test_usage_errors(self):
        for args in ([], ["install", VIEWER], ["read"], ["count", VIEWER]):
            with self.subTest(args):
                r = subprocess.run([RXCOUNT, *args], capture_output=True, text=True)
                self.assertEqual(r.returncode, 2, r.stderr)


if __name__ == "__main__":
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("nft"):
        print("SKIPPED: needs root, iproute2 and nft for network namespaces")
        sys.exit(77)
    unittest.main()
