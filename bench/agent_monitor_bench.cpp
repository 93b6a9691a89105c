// The monitor page per status entry, at 8 entries and at the page's caps
// (every line, every entry, every parent row used), in the same run: the page
// is linear in its input, so "ns_per_entry" of the two stays within a small
// factor. Both status texts are filled alike; the capacity never cuts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CMonitorPage.h"
#include "StreamMonitorMarkup.h"
#include "../tests/support/MonitorStatusText.h"

namespace {

void BM_MonitorPage(benchmark::State& state)
{
    const size_t lines = static_cast<size_t>(state.range(0));
    const size_t entries = static_cast<size_t>(state.range(1));
    const size_t parents = static_cast<size_t>(state.range(2));
    std::wstring network, children;
    for (size_t l = 0; l < lines; ++l) {
        network += NetworkStatusLine(static_cast<unsigned>(l + 1), entries, parents) + L"\r\n";
        children += ChildStatusLine(static_cast<unsigned>(l + 1), entries) + L"\r\n";
    }
    CMonitorPage::Input in;
    in.networkStatus = network;
    in.childStatus = children;
    in.styleSheetUrl = "http://127.0.0.1/ondriva/css/list.css";
    in.updated = 1700000000;
    in.breakDown = gmtime_r;
    std::vector<char> out(16 << 20);
    int length = 0;
    for (auto _ : state) {
        length = CMonitorPage::Render(in, out.data(), out.size());
        benchmark::DoNotOptimize(length);
    }
    if (std::string(out.data(), static_cast<size_t>(length)).find(StreamMonitor::monCutNote) != std::string::npos)
        state.SkipWithError("page cut: the measure would miss part of the work");
    const double total = 2.0 * static_cast<double>(lines * entries);
    state.counters["entries"] = total;
    state.counters["page_bytes"] = length;
    state.counters["ns_per_entry"] =
        benchmark::Counter(total * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MonitorPage)
    ->ArgNames({"lines", "entries", "parents"})
    ->Args({1, 8, 8})
    ->Args({static_cast<int64_t>(StreamMonitor::kMaxLines), static_cast<int64_t>(StreamMonitor::kMaxEntriesPerLine),
            static_cast<int64_t>(StreamMonitor::kMaxRowsPerLine)});

}  // namespace
