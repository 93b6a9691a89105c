// The stand-in viewer's record, as a swarm run reads it: the stand-in
// broadcaster (rated units, key frames every 2 s, running until SIGTERM) →
// the loopback test service → the stand-in viewer with --record, each a
// process of its own inside a network namespace of the test's own (root;
// skipped otherwise). The record file is parsed line by line: the open, every
// unit with its sizes and times, the per-second figures, and the end that
// SIGTERM gives.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "JsonLines.h"
#include "TestSvcTypes.h"
#include "support/ChildProcess.h"
#include "support/LoopbackNetns.h"
#include "support/SpawnedProgram.h"

namespace {

using spawned::Figure;
using spawned::Program;
using spawned::ReadAll;

long long RealtimeUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Case {
    const char* name;
    testsvc::Generation gen;
    const char* genArg;
    long long overhead;  // media record bytes besides the payload
    const char* playout; // --playout-s: "0" takes units as they come
};

// 900 kbit/s at 30 fps with a key frame every 60 units weighing four plain
// ones: 3750 bytes a frame on average, 3571 plain, 14284 key; audio 100
// kbit/s at 43 units a second: 290 bytes.
constexpr long long kPlain = 3571, kKey = 14284, kAudio = 290;

class StandInRecord : public ::testing::TestWithParam<Case> {};

TEST_P(StandInRecord, RecordHoldsEveryUnitAndEndsWithTheRelease)
{
    if (!testsupport::CanMakeNetns()) GTEST_SKIP() << "needs root for a network namespace of its own";
    const Case c = GetParam();
    std::string result;
    const bool ok = testsupport::RunInChildProcess(
        [&]() -> std::string {
            testsvc::ServiceConfig cfg;
            cfg.gen = c.gen;
            cfg.channel.bropt = 0x2000;  // viewers join chunks, as the broadcaster's description asks
            testsvc::CTestService svc(cfg);
            CHILD_EXPECT(svc.Start() == 0, "service start");
            char dir[] = "/tmp/zqrx-record-XXXXXX";
            CHILD_EXPECT(mkdtemp(dir) != nullptr, "temporary directory");
            const std::string castOut = std::string(dir) + "/cast.txt", viewOut = std::string(dir) + "/view.txt",
                              recordPath = std::string(dir) + "/record.jsonl";
            const std::string port = std::to_string(svc.Port());
            const long long t0 = RealtimeUs();
            Program cast({ZQRX_STANDIN_PATH, "broadcast", "--gen", c.genArg, "--host", svc.Host(), "--port", port,
                          "--seconds", "0", "--video-kbps", "900", "--audio-kbps", "100", "--keyframe-seconds", "2"},
                         castOut);
            long long channel = -1;
            for (int i = 0; i < 500 && channel <= 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                channel = Figure(ReadAll(castOut), "channel");
            }
            CHILD_EXPECT(channel > 0, "the broadcaster's channel id: " + ReadAll(castOut));
            Program view({ZQRX_STANDIN_PATH, "view", "--gen", c.genArg, "--host", svc.Host(), "--port", port,
                          "--channel", std::to_string(channel), "--seconds", "0", "--playout-s", c.playout,
                          "--record", recordPath},
                         viewOut);
            // Three seconds of figures and units played (a player holds its
            // buffer first: some second shows it), then the swarm's way to
            // end a viewer.
            const bool player = std::string(c.playout) != "0";
            const std::regex buffered("\"queue_ms\":[1-9][0-9]{3}");
            for (int i = 0; i < 6000; ++i) {
                const std::string r = ReadAll(recordPath);
                if (Count(r, "\"ev\":\"sec\"") >= 3 && Count(r, "\"ev\":\"unit\"") > 90 &&
                    (!player || std::regex_search(r, buffered)))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            view.Signal(SIGTERM);
            const int viewRc = view.Wait(30000);
            cast.Signal(SIGTERM);
            const int castRc = cast.Wait(30000);
            const std::string v = ReadAll(viewOut);
            CHILD_EXPECT(viewRc == 0, "viewer after SIGTERM: " + v);
            CHILD_EXPECT(castRc == 0, "broadcaster after SIGTERM: " + ReadAll(castOut));
            CHILD_EXPECT(Figure(v, "threads_left") == 0, "viewer threads left: " + v);
            CHILD_EXPECT(Figure(ReadAll(castOut), "threads_left") == 0, "broadcaster threads left");

            size_t bad = 0;
            const auto lines = jsonlines::ReadFile(recordPath, &bad);
            CHILD_EXPECT(bad == 0, "malformed record lines: " + ReadAll(recordPath).substr(0, 2000));
            CHILD_EXPECT(lines.size() > 2, "record too short");
            const auto& open = lines.front();
            CHILD_EXPECT(open.Text("ev") == "open" && open.Num("result") == 0, "first line: the open");
            CHILD_EXPECT(open.Num("acquire_us") >= t0 && open.Num("opened_us") >= open.Num("acquire_us"),
                         "open times");
            const auto& end = lines.back();
            CHILD_EXPECT(end.Text("ev") == "end" && end.Text("reason") == "release", "last line: the release");

            std::set<long long> seqs;
            size_t units = 0, keys = 0, audio = 0, seconds = 0;
            long long maxQueueMs = 0;
            // The play clock: the first key frame's arrival + the buffer.
            const long long bufferUs = std::atoll(c.playout) * 1000000;
            long long startUs = -1, keyMs = 0;
            std::map<std::string, long long> lastGen;  // per type, in arrival order
            long long lastCpu = -1;
            const std::regex parentText("[0-9]+/[0-9]+");
            for (size_t i = 1; i + 1 < lines.size(); ++i) {
                const auto& l = lines[i];
                const std::string at = " (line " + std::to_string(i + 1) + ")";
                if (l.Text("ev") == "unit") {
                    ++units;
                    CHILD_EXPECT(l.Num("ok") == 1, "a unit failed its check" + at);
                    CHILD_EXPECT(seqs.insert(l.Num("seq")).second, "a sequence number twice" + at);
                    const long long gen = l.Num("gen_us"), arr = l.Num("arr_us");
                    // The broadcaster's generation time, carried in the payload.
                    CHILD_EXPECT(gen >= t0 && gen <= arr && arr <= end.Num("t_us"), "unit times" + at);
                    const std::string type = l.Text("type");
                    CHILD_EXPECT(gen >= lastGen[type], "generation times go back" + at);
                    lastGen[type] = gen;
                    long long payload = kAudio;
                    if (type == "v") {
                        keys += l.Num("key") == 1;
                        payload = l.Num("key") == 1 ? kKey : kPlain;
                    } else {
                        CHILD_EXPECT(type == "a" && l.Num("key") == 0, "unit type" + at);
                        ++audio;
                    }
                    CHILD_EXPECT(l.Num("bytes") == payload + c.overhead, "unit size" + at);
                    const long long play = l.Num("play_us");
                    if (!player) {
                        CHILD_EXPECT(play == arr, "taken as it came" + at);
                        continue;
                    }
                    CHILD_EXPECT(play >= arr && play <= end.Num("t_us"), "played after its arrival" + at);
                    if (type == "v" && l.Num("key") == 1 && startUs < 0) {
                        startUs = arr + bufferUs;
                        keyMs = l.Num("mt");
                    }
                    // Never before its due time (1 ms: the record's media time is cut to ms).
                    if (startUs >= 0 && l.Num("mt") >= keyMs)
                        CHILD_EXPECT(play + 1000 >= startUs + (l.Num("mt") - keyMs) * 1000, "played early" + at);
                } else if (l.Text("ev") == "sec") {
                    ++seconds;
                    CHILD_EXPECT(std::regex_match(l.Text("parent"), parentText), "parent text" + at);
                    CHILD_EXPECT(l.Has("childs") && l.Num("child_links") == 0, "no children here" + at);
                    CHILD_EXPECT(l.Num("clk_tck") > 0 && l.Num("rss_kb") > 0, "process figures" + at);
                    CHILD_EXPECT(l.Num("cpu_ticks") >= lastCpu, "CPU time goes back" + at);
                    lastCpu = l.Num("cpu_ticks");
                    CHILD_EXPECT(l.Has("upbw") && l.Has("rx_bytes") && l.Has("tx_bytes") && l.Has("rx_packets") &&
                                     l.Has("tx_packets") && l.Has("queue_ms"),
                                 "sec fields" + at);
                    maxQueueMs = std::max(maxQueueMs, l.Num("queue_ms"));
                } else {
                    return "failed: unexpected record" + at;
                }
            }
            CHILD_EXPECT(units > 60 && audio > 0 && keys > 0, "too few units: " + std::to_string(units));
            CHILD_EXPECT(seconds >= 3, "too few per-second records");
            // A player leaves its buffer in the engine's queue, where the engine's rules look.
            if (player) CHILD_EXPECT(maxQueueMs >= 1000, "the queue never held a second: " + std::to_string(maxQueueMs));
            if (player) CHILD_EXPECT(startUs >= 0, "no key frame played");
            (void)!system((std::string("rm -rf ") + dir).c_str());
            return "units=" + std::to_string(units) + " keys=" + std::to_string(keys) + "\n";
        },
        &result, [] { return testsupport::EnterLoopbackOnlyNetns(); }, 100);
    EXPECT_TRUE(ok) << result;
    EXPECT_EQ(std::string::npos, result.find("failed:")) << result;
}

const Case kCases[] = {
    {"QRX", testsvc::Generation::QRX, "qrx", 52, "0"},
    {"ZVP", testsvc::Generation::ZVP, "zvp", 44, "0"},
    {"QRXPlayer", testsvc::Generation::QRX, "qrx", 52, "2"},
    {"ZVPPlayer", testsvc::Generation::ZVP, "zvp", 44, "2"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StandInRecord, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
