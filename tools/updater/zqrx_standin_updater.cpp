// A stand-in for the agent's updater program, for the agent's tests. It
// appends its argument vector, one argument a line, to the file named by
// ZQRX_UPDATER_RECORD, runs for ZQRX_UPDATER_RUN_MS milliseconds and exits
// with ZQRX_UPDATER_EXIT (0 by default). A SIGTERM appends "sigterm" and
// ends it with 143; a normal end appends "end".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int g_record = -1;

void Append(const char* text)
{
    if (g_record < 0) return;
    const size_t n = strlen(text);
    if (write(g_record, text, n) != static_cast<ssize_t>(n)) return;
    if (write(g_record, "\n", 1) != 1) return;
}

void OnTerm(int)
{
    Append("sigterm");
    _exit(143);
}

long EnvNumber(const char* name, long fallback)
{
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? strtol(v, nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* record = getenv("ZQRX_UPDATER_RECORD");
    if (record != nullptr) g_record = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    for (int i = 0; i < argc; ++i) Append(argv[i]);
    signal(SIGTERM, OnTerm);
    long ms = EnvNumber("ZQRX_UPDATER_RUN_MS", 0);
    timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
    Append("end");
    return static_cast<int>(EnvNumber("ZQRX_UPDATER_EXIT", 0));
}
