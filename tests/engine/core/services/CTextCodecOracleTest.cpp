// The percent codecs against Python's urllib.parse on random byte strings,
// as an independent oracle. Python's quote keeps '~' and writes upper-case
// escapes; the oracle turns both into this system's form ("%7e", lower-case
// escapes) so that it states exactly the rule peers and servers read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zorvqrx/zorvqrx.hpp"

namespace {

const char kOracle[] = R"PY(
import re, sys, urllib.parse
out = []
for line in open(sys.argv[1]):
    kind, hexed = line.split()
    raw = bytes.fromhex(hexed) if hexed != "-" else b""
    if kind == "E":
        q = urllib.parse.quote(raw, safe="!()*-._")
        q = re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), q).replace("~", "%7e")
        res = q.encode("ascii")
    else:
        res = urllib.parse.unquote_plus(raw.decode("latin-1"), encoding="latin-1").encode("latin-1")
    out.append(res.hex() or "-")
open(sys.argv[2], "w").write("\n".join(out) + "\n")
)PY";

std::string Hex(const std::string& s)
{
    static const char d[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h.empty() ? "-" : h;
}

std::string Unhex(const std::string& h)
{
    std::string s;
    if (h == "-") return s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

bool HavePython()
{
    return std::system("python3 -c 'import urllib.parse' >/dev/null 2>&1") == 0;
}

TEST(TextCodecOracle, PercentCodecsMatchUrllib)
{
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed: the percent codecs are not checked against urllib";

    // Random texts without NUL (the codecs read up to the first NUL): plain
    // bytes for the encoder; for the decoder, a mix rich in '%', hex digits
    // and '+' so that whole, broken and cut-off escapes all occur.
    std::mt19937 rng(20240611);
    struct Case {
        char kind;
        std::string in;
    };
    std::vector<Case> cases;
    const std::string decodeAlphabet = "%%%%++0123456789abcdefABCDEFgxz ;=&";
    for (int i = 0; i < 400; ++i) {
        const size_t n = rng() % 40;
        std::string e, d;
        for (size_t k = 0; k < n; ++k) e += static_cast<char>(1 + rng() % 255);
        for (size_t k = 0; k < n; ++k)
            d += rng() % 4 == 0 ? static_cast<char>(1 + rng() % 255) : decodeAlphabet[rng() % decodeAlphabet.size()];
        cases.push_back({'E', e});
        cases.push_back({'D', d});
    }
    cases.push_back({'E', std::string()});
    cases.push_back({'D', "%"});
    cases.push_back({'D', "%4"});
    cases.push_back({'D', "%00%ff%FF+%2B"});

    char dir[] = "/tmp/zqrx-oracle.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string base = dir;
    {
        std::ofstream script(base + "/oracle.py");
        script << kOracle;
        std::ofstream in(base + "/in.txt");
        for (const Case& c : cases) in << c.kind << ' ' << Hex(c.in) << '\n';
    }
    const std::string cmd = "python3 " + base + "/oracle.py " + base + "/in.txt " + base + "/out.txt";
    const int status = std::system(cmd.c_str());
    std::vector<std::string> expected;
    {
        std::ifstream out(base + "/out.txt");
        for (std::string line; std::getline(out, line);) expected.push_back(Unhex(line));
    }
    std::system(("rm -rf " + base).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    ASSERT_EQ(cases.size(), expected.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const CStdStrA in(c.in);
        CStdStrA got, zvp;
        if (c.kind == 'E') {
            ASSERT_EQ(0u, URLEncodeA(&in, &got));
            ASSERT_EQ(0u, ZVP_URLEncodeA(&in, &zvp));
        } else {
            ASSERT_EQ(0u, URLDecodeA(&in, &got));
            ASSERT_EQ(0u, ZVP_URLDecodeA(&in, &zvp));
        }
        EXPECT_EQ(expected[i], got) << c.kind << " of " << Hex(c.in);
        EXPECT_EQ(got, zvp);
    }
}

}  // namespace
