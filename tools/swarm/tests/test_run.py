#!/usr/bin/env python3
"""tools/swarm/run with stand-in programs (stub_program.py): the namespaces,
links and processes it makes are gone after Ctrl-C and after a failure, and
a run after one that was killed outright starts clean; a copy of the viewer
program kept aside runs only with its own engine library (ZQRX_STANDIN names
the built program). Needs root; exits 77 (skipped) without it."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "..", "run")
STUB = os.path.join(HERE, "stub_program.py")


def ours():
    """Namespaces, root-namespace links and stub processes of a swarm run."""
    ns = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    procs = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"/zsw-runtest-" in f.read():
                    procs.append(pid)
        except OSError:
            pass
    return ([n for n in ns if n.startswith("zsw-")] + [l for l in links.split("\n") if ": zsw-" in l] + procs)


class Run(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zsw-runtest-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.bin = os.path.join(self.tmp, "bin")
        os.mkdir(self.bin)
        for name in ("zqrx_testsvc", "zqrx_standin"):
            os.symlink(STUB, os.path.join(self.bin, name))
        self.out = os.path.join(self.tmp, "out")

    def start(self, env=None):
        # A shell cannot trap a signal it was started with ignored (as a
        # background job's SIGINT is): give it the default, as a terminal would.
        p = subprocess.Popen([RUN, "--smoke", "--bin", self.bin, "--out", self.out],
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, **(env or {})),
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        return p

    def wait_for_viewers(self, p):
        for _ in range(3000):  # another run may hold the machine-wide lock
            for root, _, files in os.walk(self.out):
                if "v06-0.jsonl" in files:
                    return
            self.assertIsNone(p.poll(), "the run ended before its viewers joined")
            time.sleep(0.1)
        self.fail("no viewer joined")

    def test_interrupt_and_kill_leave_nothing_for_the_next_run(self):
        cases = [
            # how the first run ends, what it returns, whether it cleans up itself
            ("Ctrl-C", signal.SIGINT, 130, True),
            ("terminated", signal.SIGTERM, 143, True),
            ("killed outright", signal.SIGKILL, -9, False),
        ]
        for name, sig, rc, cleans in cases:
            with self.subTest(name):
                p = self.start()
                self.wait_for_viewers(p)
                self.assertTrue(ours(), "nothing made")
                p.send_signal(sig)
                # wait, not communicate: what a killed run leaves may hold
                # its stderr open
                self.assertEqual(p.wait(timeout=120), rc)
                p.stderr.close()
                if cleans:
                    self.assertEqual(ours(), [])
                else:
                    self.assertTrue(ours(), "a killed run cannot clean up")
                # The next run (its service fails at once) first removes
                # what is left, then cleans up after its own failure.
                q = self.start({"SWARM_STUB_FAIL": "service"})
                _, err = q.communicate(timeout=600)
                self.assertEqual(q.returncode, 1, err)
                self.assertIn("the service printed no port", err)
                self.assertEqual(ours(), [])

    def test_a_copy_of_the_viewer_runs_only_with_its_own_engine(self):
        # A copy reaches its engine library through the build tree's run
        # path, so it would run whatever that tree holds by then: two copies
        # kept aside for a comparison would run the same engine.
        built = os.environ.get("ZQRX_STANDIN")
        self.assertTrue(built and os.path.exists(built), "ZQRX_STANDIN names the built zqrx_standin")
        os.remove(os.path.join(self.bin, "zqrx_standin"))
        shutil.copy(built, os.path.join(self.bin, "zqrx_standin"))
        before = ours()
        p = self.start()
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(err, r"zqrx_standin loads its engine from .*libZorvQRX\.so\.1, outside its directory")
        self.assertEqual(ours(), before)
        # With the library beside it the run goes on (to the stub service,
        # which fails at once).
        lib = os.path.join(os.path.dirname(os.path.dirname(built)), "libZorvQRX.so.1")
        shutil.copy(os.path.realpath(lib), os.path.join(self.bin, "libZorvQRX.so.1"))
        q = self.start({"SWARM_STUB_FAIL": "service"})
        _, err = q.communicate(timeout=600)
        self.assertEqual(q.returncode, 1, err)
        self.assertIn("the service printed no port", err)
        self.assertEqual(ours(), before)

    def test_programs_without_the_options_are_refused(self):
        for name in ("zqrx_testsvc", "zqrx_standin"):
            os.remove(os.path.join(self.bin, name))
            shutil.copy("/bin/true", os.path.join(self.bin, name))
        before = ours()
        p = self.start()
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(err, r"zqrx_testsvc lacks option --counters")
        self.assertEqual(ours(), before)


if __name__ == "__main__":
    if os.geteuid() != 0 or not shutil.which("ip"):
        print("SKIPPED: needs root and iproute2 for network namespaces")
        sys.exit(77)
    unittest.main()
