// Cost of one log line written to a file, and of a call at a disabled level.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "CMoxLog.h"

namespace {

std::string gPath;

void RemoveLogFile()
{
    if (!gPath.empty())
        unlink(gPath.c_str());
}

// The log opens one file per process; every benchmark shares it.
void OpenLogOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        char pattern[] = "/tmp/zqrx-logbench-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd >= 0)
            close(fd);
        gPath = pattern;
        unlink(gPath.c_str());
        std::wstring wide(gPath.begin(), gPath.end());
        g_pLog->openFile(wide.c_str());
        atexit(&RemoveLogFile);
    });
}

void BM_LogLineWide(benchmark::State& state)
{
    OpenLogOnce();
    g_pLog->setLevel(MOX_LOG_DBGX);
    int i = 0;
    for (auto _ : state)
        MOX_LOG(MOX_LOG_INFO, L"peer %s:%d state=%d", L"192.168.100.200", 12000, ++i);
}
BENCHMARK(BM_LogLineWide);

void BM_LogLineNarrow(benchmark::State& state)
{
    OpenLogOnce();
    g_pLog->setLevel(MOX_LOG_DBGX);
    int i = 0;
    for (auto _ : state)
        MOX_LOGA(MOX_LOG_INFO, "peer %s:%d state=%d", "192.168.100.200", 12000, ++i);
}
BENCHMARK(BM_LogLineNarrow);

void BM_LogDisabledLevel(benchmark::State& state)
{
    OpenLogOnce();
    g_pLog->setLevel(MOX_LOG_INFO);
    int i = 0;
    for (auto _ : state) {
        MOX_LOG(MOX_LOG_DBGX, L"peer %s:%d state=%d", L"192.168.100.200", 12000, ++i);
        benchmark::DoNotOptimize(i);
    }
}
BENCHMARK(BM_LogDisabledLevel);

}  // namespace
