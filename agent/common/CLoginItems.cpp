/*
 * Manages the autostart entries that start a program at login. Reading goes through ForEachEntry,
 * which lists the directory, parses each file with ReadEntry and hands the good ones to a visitor;
 * writing goes through WriteOurEntry, which creates the directory and replaces one file whole.
 * enableLoginForBundle uses both, removing entries before it writes the new one. Nothing is
 * cached, so each call sees the directory as it is.
 */
#include "CLoginItems.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <vector>

#include "CAutostartEntry.h"
#include "CDirectoryLocator.h"
#include "CSystemLogBridge.h"

namespace {

bool EndsWith(const std::string& text, const char* tail)
{
    const std::string t = tail;
    // The strict comparison leaves out a file named just ".desktop".
    return text.size() > t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// Reads a regular file of at most CAutostartEntry::kMaxBytes without
// following a symbolic link; false for anything else.
bool ReadEntry(const std::string& path, CAutostartEntry* entry)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO with that name; fstat then turns away
    // whatever is not a regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    std::vector<char> data;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= CAutostartEntry::kMaxBytes;
    if (ok) {
        // Room for one byte above the limit: a file that grew after fstat reaches Parse with a
        // length over kMaxBytes instead of being cut to look as if it fitted.
        data.resize(CAutostartEntry::kMaxBytes + 1);
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = CAutostartEntry::Parse(data.data(), got, entry) == 0;
    }
    close(fd);
    return ok;
}

// Calls visit with the path and the entry of every readable .desktop file.
void ForEachEntry(const std::function<void(const std::string&, const CAutostartEntry&)>& visit)
{
    const std::string dir = CLoginItems::AutostartDirectory();
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (d == nullptr) return;
    // The names are collected and the directory closed before any visit, because a visitor may
    // unlink the files.
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        if (EndsWith(e->d_name, ".desktop")) files.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
    for (const std::string& file : files) {
        CAutostartEntry entry;
        if (ReadEntry(file, &entry)) visit(file, entry);
    }
}

bool WriteWhole(const std::string& dir, const std::string& text)
{
    // The temporary file is in the target directory because rename works only within one file
    // system. Its random ending also keeps a leftover from matching ".desktop", so ForEachEntry
    // passes it by.
    std::string tmp = dir + "/.ondriva.desktop.XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // mkostemp creates the file with mode 0600, hence the fchmod. The data is synced before the
    // rename, so that a crash does not leave the final name on an empty or partial file.
    const bool ok = fchmod(fd, 0644) == 0 && done == text.size() && fsync(fd) == 0;
    // close comes first in the condition so that it runs whether or not the writing succeeded.
    // After any failure the temporary file is removed and an existing entry stays as it was.
    if (close(fd) != 0 || !ok || rename(tmp.c_str(), (dir + "/" + CLoginItems::kFileName).c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool WriteOurEntry(const std::string& program, const std::vector<std::string>& arguments)
{
    const std::string dir = CLoginItems::AutostartDirectory();
    std::string error;
    if (!CDirectoryLocator::CreateDirectories(dir, &error)) return false;
    CAutostartEntry entry;
    entry.type = "Application";
    entry.name = CLoginItems::kEntryName;
    entry.program = program;
    entry.arguments = arguments;
    return WriteWhole(dir, entry.Text());
}

}  // namespace

std::string CLoginItems::AutostartDirectory()
{
    const std::string config = CDirectoryLocator::UserConfigHome();
    return config.empty() ? std::string() : config + "/autostart";
}

std::string CLoginItems::getApplicationPath()
{
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no terminator and cuts silently, so a result that fills the buffer may be
    // incomplete and counts as unreadable.
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

bool CLoginItems::isStartUpItem(const std::string& path)
{
    bool found = false;
    // The match is a substring search: "/opt/app" also matches a program at "/opt/app2/run", and
    // an empty path matches any entry whose program exists.
    ForEachEntry([&](const std::string&, const CAutostartEntry& entry) {
        struct stat st{};
        // Only an entry whose program is there counts, as a login item that
        // resolves to a file.
        if (!found && !entry.program.empty() && stat(entry.program.c_str(), &st) == 0 &&
            entry.program.find(path) != std::string::npos)
            found = true;
    });
    return found;
}

void CLoginItems::addStartUpItem(const std::string& path, const std::vector<std::string>& arguments)
{
    if (path.empty() || path[0] != '/') {
        printf("add startup item failed(url)\n");
        return;
    }
    if (!WriteOurEntry(path, arguments)) printf("add startup item failed(loginitems)\n");
}

void CLoginItems::enableLoginForBundle(const std::string& program, const std::vector<std::string>& arguments)
{
    // Entries are matched by their name and not by file name, so one kept in a differently named
    // file goes too. This must come before the writing below, or the new entry would be removed
    // with the old ones.
    ForEachEntry([](const std::string& file, const CAutostartEntry& entry) {
        if (entry.name != kEntryName) return;
        if (unlink(file.c_str()) == 0)
            CSystemLogBridge::log(__func__, __LINE__, L"Login item %s removed.", file.c_str());
        else
            CSystemLogBridge::log(__func__, __LINE__, L"Login item %s remove failed: %d", file.c_str(), errno);
    });
    // With an empty program the call only removes.
    if (!program.empty() && WriteOurEntry(program, arguments))
        CSystemLogBridge::log(__func__, __LINE__, L"Login item %s inserted.", program.c_str());
}
