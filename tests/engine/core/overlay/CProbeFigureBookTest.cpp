// The figures a dropped candidate leaves for the same peer listed again: a
// table of keeps and takes in time order, and the bound of the book.
#include <gtest/gtest.h>

#include <string>

#include "core/overlay/CProbeFigureBook.h"

namespace {

constexpr uint64_t kWindow = 30000;

CProbeFigureBook::Figures Measured(uint32_t kbps, uint64_t at, uint32_t samples = 1)
{
    CProbeFigureBook::Figures f;
    for (uint32_t i = 0; i < samples; ++i) f.filter.Add(static_cast<int>(kbps));
    f.measured = kbps;
    f.samples = samples;
    f.at = at;
    return f;
}

TEST(CProbeFigureBook, FiguresStandForOneWindowFromTheirMeasurement)
{
    const struct {
        const char* name;
        bool keep;            // Keep(key, Measured(kbps, at, samples)) at now; else Take(key) at now
        const char* key;
        uint32_t kbps;
        uint64_t at;
        uint32_t samples;
        uint64_t now;
        uint32_t want;        // Take: the measured figure handed out, 0 for none
    } steps[] = {
        {"a never kept: nothing", false, "a", 0, 0, 0, 1000, 0},
        {"a measured at 1 s, dropped at 11 s", true, "a", 984, 1000, 1, 11000, 0},
        {"a listed again at 12 s", false, "a", 0, 0, 0, 12000, 984},
        {"a taken once only", false, "a", 0, 0, 0, 12001, 0},
        {"b without a measurement is not kept", true, "b", 0, 2000, 0, 3000, 0},
        {"b: nothing", false, "b", 0, 0, 0, 3000, 0},
        {"c measured at 2 s", true, "c", 500, 2000, 2, 4000, 0},
        {"c just inside its window", false, "c", 0, 0, 0, 2000 + kWindow - 1, 500},
        {"d measured at 5 s", true, "d", 700, 5000, 1, 6000, 0},
        {"d at its window's end: stale", false, "d", 0, 0, 0, 5000 + kWindow, 0},
        {"e dropped a window after its measurement: not kept", true, "e", 800, 1000, 1, 1000 + kWindow, 0},
        {"e: nothing", false, "e", 0, 0, 0, 1000 + kWindow, 0},
        {"f kept, then kept again with newer figures", true, "f", 100, 1000, 1, 2000, 0},
        {"f newer", true, "f", 200, 3000, 2, 4000, 0},
        {"f hands out the newer", false, "f", 0, 0, 0, 5000, 200},
        {"g measured at 9 s, the clock back at 8 s", true, "g", 300, 9000, 1, 9500, 0},
        {"g with a clock gone back still stands", false, "g", 0, 0, 0, 8000, 300},
    };
    CProbeFigureBook book;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.keep) {
            book.Keep(s.key, Measured(s.kbps, s.at, s.samples), s.now, kWindow);
            continue;
        }
        const auto f = book.Take(s.key, s.now, kWindow);
        EXPECT_EQ(s.want != 0, f.has_value());
        if (f) {
            EXPECT_EQ(s.want, f->measured);
        }
    }
}

// What comes out is what went in: the filter's samples and the count too.
TEST(CProbeFigureBook, HandsOutTheFilterAndTheCount)
{
    CProbeFigureBook book;
    CProbeFigureBook::Figures f = Measured(1000, 1000, 3);
    f.filter.Add(400);
    f.samples = 4;
    book.Keep("p", f, 2000, kWindow);
    const auto out = book.Take("p", 3000, kWindow);
    ASSERT_TRUE(out);
    EXPECT_EQ(4u, out->samples);
    EXPECT_EQ(4, out->filter.Count());
    EXPECT_EQ(f.filter.GetValue(), out->filter.GetValue());
    EXPECT_EQ(1000u, out->at);
    EXPECT_EQ(0u, book.Size());
}

// Full: stale figures go first, then the one measured longest ago.
TEST(CProbeFigureBook, BoundedOldestMeasurementFirst)
{
    CProbeFigureBook book(3);
    book.Keep("old", Measured(1, 1000, 1), 1000, kWindow);
    book.Keep("b", Measured(2, 20000, 1), 20000, kWindow);
    book.Keep("a", Measured(3, 10000, 1), 20000, kWindow);
    // "old" has had its window at 31 s: dropped, no eviction needed.
    book.Keep("c", Measured(4, 31000, 1), 31000, kWindow);
    EXPECT_EQ(3u, book.Size());
    EXPECT_FALSE(book.Take("old", 31000, kWindow));
    // Full of fresh figures: "a" (measured at 10 s) goes, though "b" was kept before it.
    book.Keep("d", Measured(5, 32000, 1), 32000, kWindow);
    EXPECT_EQ(3u, book.Size());
    EXPECT_FALSE(book.Take("a", 32000, kWindow));
    EXPECT_TRUE(book.Take("b", 32000, kWindow));
    EXPECT_TRUE(book.Take("c", 32000, kWindow));
    EXPECT_TRUE(book.Take("d", 32000, kWindow));
}

}  // namespace
