// Cross-checks the digests and Base64 against coreutils on random inputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CBase64Codec.h"
#include "CMoxSHA256.h"
#include "MoxDigest.h"

extern char** environ;

namespace {

// An unset PATH falls back to /usr/bin:/bin. Empty entries are skipped, not taken as the current
// directory, so a program lying there does not count as installed.
bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The test is <= so that a trailing colon ends cleanly: for "/bin:" the second round starts at
    // 5, the size of the string, finds no further colon, sees an empty entry and breaks.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Runs argv with stdin from inputPath and returns its stdout; no shell.
bool runProgram(const std::vector<std::string>& args, const std::string& inputPath, std::string* output)
{
    int pipeFds[2];
    // With O_CLOEXEC the child loses both pipe ends at exec and keeps only the copy that dup2 puts
    // on its stdout, since dup2 does not pass the flag on.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which outlive the spawn. The list must end in a
    // null pointer.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end before it reads. While that end is open, read would
    // wait for more data after the child has exited and not report end of file.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    output->clear();
    char buf[4096];
    // The pipe is drained before waitpid. A child with more output than the pipe holds would
    // otherwise block in write while the parent waits for it to exit.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buf, sizeof buf);
        if (n > 0)
            output->append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The digest tools print the hex text, then blanks and a file name. Without a blank or newline the
// whole string comes back.
std::string firstWord(const std::string& s) { return s.substr(0, s.find_first_of(" \n")); }

// Keeps one descriptor open on a uniquely named file. The child programs open the same file by
// path(), while write() goes through the kept descriptor.
class TempFile {
public:
    TempFile()
    {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/moxcodec_XXXXXX";
        // mkostemp replaces the six X in place, so path_ holds the real name afterwards.
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
    }
    ~TempFile()
    {
        if (fd_ >= 0) {
            close(fd_);
            unlink(path_.c_str());
        }
    }
    bool ok() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    bool write(const std::string& bytes)
    {
        // Both steps are needed to replace the old content. Truncating leaves the file offset at
        // the old end, and the next write would put a run of zero bytes before the new data.
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)
            return false;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

TEST(MoxCodecCoreutilsTest, DigestsAndBase64MatchCoreutils)
{
    for (const char* program : {"md5sum", "sha256sum", "base64"}) {
        if (!onPath(program))
            GTEST_SKIP() << program << " (coreutils) is not installed";
    }
    TempFile input;
    TempFile text;
    ASSERT_TRUE(input.ok() && text.ok());

    // Block boundaries of both digests (55/56 bytes: the length still fits the
    // last block or not) and Base64 remainders 0, 1, 2.
    const size_t lengths[] = {0,   1,   2,   3,   4,   31,  54,   55,   56,   57,   62,   63,  64,
                              65,  119, 120, 127, 128, 129, 1000, 1001, 1002, 4095, 4096, 5000};
    // The fixed seed gives the same bytes in each run, so a failing length can be reproduced.
    std::mt19937 rng(20240517);
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        std::string bytes(len, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        ASSERT_TRUE(input.write(bytes));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());

        std::string out;
        ASSERT_TRUE(runProgram({"md5sum"}, input.path(), &out));
        char md5[33];
        ASSERT_EQ(MOX_MakeMD5(p, static_cast<uint32_t>(len), md5, sizeof md5), 0);
        EXPECT_EQ(md5, firstWord(out));

        ASSERT_TRUE(runProgram({"sha256sum"}, input.path(), &out));
        // MOX_MakeSHA256 returns -1 for a length of 0, so the digest of the empty input is taken
        // from the class instead.
        if (len > 0) {
            char sha[65];
            ASSERT_EQ(MOX_MakeSHA256(p, static_cast<int>(len), sha, sizeof sha), 0);
            EXPECT_EQ(sha, firstWord(out));
        } else {
            CMoxSHA256 h;
            uint8_t d[CMoxSHA256::kDigestSize];
            h.Final(d);
            char sha[65];
            // A size of 3 is two digits and a terminator. The next round overwrites that
            // terminator, and the last one lands in sha[64].
            for (size_t i = 0; i < sizeof d; ++i)
                std::snprintf(sha + 2 * i, 3, "%02x", d[i]);
            EXPECT_EQ(sha, firstWord(out));
        }

        // -w0 turns off line wrapping and the final newline, so the output can be compared whole.
        ASSERT_TRUE(runProgram({"base64", "-w0"}, input.path(), &out));
        CBase64Codec codec;
        _BASE64_BIN in{static_cast<int32_t>(len), const_cast<uint8_t*>(p)};
        _BASE64_BIN enc{};
        ASSERT_EQ(codec.Encode(&in, &enc), 0);
        // The text is copied out before Free gives the codec's buffer back.
        const std::string ours(reinterpret_cast<const char*>(enc.data), static_cast<size_t>(enc.size));
        codec.Free(&enc);
        EXPECT_EQ(ours, out);

        // Our decoder reads coreutils' text, and coreutils reads ours.
        _BASE64_BIN dec{};
        // out still holds the Base64 text here; the decoding run further down overwrites it.
        ASSERT_EQ(codec.Decode(out.c_str(), &dec), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dec.data), static_cast<size_t>(dec.size)), bytes);
        codec.Free(&dec);
        ASSERT_TRUE(text.write(ours));
        ASSERT_TRUE(runProgram({"base64", "-d"}, text.path(), &out));
        EXPECT_EQ(out, bytes);
    }
}
