// The resource-usage holder: CPU usage between two measures and memory in
// use, from proc files the test writes, and from the machine's own /proc
// through both generations' holders.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "CQRXResourceInfo.h"
#include "QRXCommon/LogTestSupport.h"
#include "mox/CZVPResourceInfo.h"

namespace {

// Small stat and meminfo texts are written to a temporary directory, and a CResourceInfo pointed
// at it turns them into percentages. The stat text present at construction is the first CPU
// sample, and each CheckResource measures from the sample before it, so the order of writing,
// constructing and checking matters. Rewriting a path replaces its old text. The last test reads
// the real machine through the two process-wide holders.
void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

TEST(ResourceInfo, UsageFromProcFiles)
{
    // 250 of 1000 kB available gives 75 percent in use; counting from MemFree would give 90.
    const std::string mem = "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     250 kB\n";
    struct Row {
        const char* name;
        const char* statBefore;  // nullptr: no file
        const char* statAfter;
        const char* meminfo;
        int cpu, mem;
    };
    // In the first row 100 of 200 new ticks are busy, giving 50. In the second, 50 idle and 20
    // iowait out of 100 leave 30. Missing, unreadable or backward counters give 0.
    const Row rows[] = {
        {"half busy", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n", "cpu  150 0 150 900 0 0 0 0 0 0\n",
         mem.c_str(), 50, 75},
        {"iowait counts as idle", "cpu  0 0 0 0 0\n", "cpu  30 0 0 50 20\n", mem.c_str(), 30, 75},
        {"fully busy", "cpu  0 0 0 0\n", "cpu  10 0 10 0\n", mem.c_str(), 100, 75},
        {"no time passed", "cpu  5 0 5 90\n", "cpu  5 0 5 90\n", mem.c_str(), 0, 75},
        {"counters went back", "cpu  500 0 0 500\n", "cpu  10 0 0 10\n", mem.c_str(), 0, 75},
        {"no earlier sample", nullptr, "cpu  10 0 10 0\n", mem.c_str(), 0, 75},
        {"no files", nullptr, nullptr, nullptr, 0, 0},
        {"malformed", "cpux 1 2 3 4\n", "garbage\n", "MemTotal: x kB\n", 0, 0},
        {"no MemAvailable line", "cpu  0 0 0 0\n", "cpu  1 0 0 1\n", "MemTotal: 1000 kB\nMemFree: 10 kB\n", 50, 0},
        {"available above total", "cpu  0 0 0 0\n", "cpu  1 0 0 1\n", "MemTotal: 10 kB\nMemAvailable: 20 kB\n", 50,
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        logtest::TempDir dir;
        if (r.statBefore) Write(dir.file("stat"), r.statBefore);
        if (r.meminfo) Write(dir.file("meminfo"), r.meminfo);
        CResourceInfo info(dir.path());
        // Both figures stay 0 until the first CheckResource, even though the files are already
        // there.
        EXPECT_EQ(0, info.GetCPUUsage());
        EXPECT_EQ(0, info.GetMemUsage());
        if (r.statAfter) Write(dir.file("stat"), r.statAfter);
        info.CheckResource();
        EXPECT_EQ(r.cpu, info.GetCPUUsage());
        EXPECT_EQ(r.mem, info.GetMemUsage());
    }
}

// Each measure covers the time since the one before it.
TEST(ResourceInfo, EachMeasureStartsWhereTheLastEnded)
{
    logtest::TempDir dir;
    Write(dir.file("stat"), "cpu  0 0 0 0\n");
    CResourceInfo info(dir.path());
    Write(dir.file("stat"), "cpu  80 0 0 20\n");
    info.CheckResource();
    EXPECT_EQ(80, info.GetCPUUsage());
    // Since the last measure 10 busy and 90 idle ticks were added, hence 10; counting from the
    // start would give 90 of 200, or 45.
    Write(dir.file("stat"), "cpu  90 0 0 110\n");
    info.CheckResource();
    EXPECT_EQ(10, info.GetCPUUsage());
}

// The machine's own figures: percentages, with some memory in use.
TEST(ResourceInfo, ProcessWideHoldersReadThisMachine)
{
    CQRXResourceInfo& qrx = CQRXResourceInfo::Instance();
    EXPECT_EQ(&qrx, &CQRXResourceInfo::Instance());
    CZVPResourceInfo& zvp = CZVPResourceInfo::Instance();
    for (CResourceInfo* info : {static_cast<CResourceInfo*>(&qrx), static_cast<CResourceInfo*>(&zvp)}) {
        info->CheckResource();
        EXPECT_GE(info->GetCPUUsage(), 0);
        EXPECT_LE(info->GetCPUUsage(), 100);
        EXPECT_GT(info->GetMemUsage(), 0);
        EXPECT_LE(info->GetMemUsage(), 100);
    }
}

}  // namespace
