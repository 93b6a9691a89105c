// The agent's local log per line, flushed at once as after the log file is
// opened at start-up, with 1 and 4 threads, against a plain formatted write
// and flush of the same line to a file of its own.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "CSALog.h"

namespace {

std::string gLogPath, gPlainPath;
FILE* gPlain = nullptr;

std::string TempPath(const char* pattern)
{
    std::string p(pattern);
    const int fd = mkstemp(p.data());
    if (fd >= 0) close(fd);
    return p;
}

void RemoveFiles()
{
    g_saLog->closeFile();
    if (gPlain != nullptr) fclose(gPlain);
    unlink(gLogPath.c_str());
    unlink(gPlainPath.c_str());
}

void OpenOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gLogPath = TempPath("/tmp/ondriva-logbench-XXXXXX");
        gPlainPath = TempPath("/tmp/ondriva-plainbench-XXXXXX");
        unlink(gLogPath.c_str());
        const std::wstring wide(gLogPath.begin(), gLogPath.end());
        g_saLog->setLevel(3);
        g_saLog->openFile(wide.c_str());
        g_saLog->setInstantFlush(true);
        gPlain = fopen(gPlainPath.c_str(), "w");
        atexit(&RemoveFiles);
    });
}

void BM_AgentLogOut(benchmark::State& state)
{
    OpenOnce();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            g_saLog->logOut(3, __FILE__, __func__, __LINE__, L"request %s answered in %d ms", L"/status", 12));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentLogOut)->Threads(1)->Threads(4)->UseRealTime();

void BM_PlainWriteAndFlush(benchmark::State& state)
{
    OpenOnce();
    for (auto _ : state) {
        fprintf(gPlain, "[%s](%d)(%s::%s:%d) request %s answered in %d ms\n", "2026/01/01 00:00:00", 1234,
                "agent_log_bench.cpp", __func__, __LINE__, "/status", 12);
        fflush(gPlain);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWriteAndFlush)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
