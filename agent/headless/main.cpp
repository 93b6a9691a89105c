// ondriva-headless: the agent without its GUI shell, for a machine without a
// display. SIGTERM and SIGINT (Ctrl-C) end it through the shutdown steps.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "AMAgentShutdown.h"
#include "CChildReaper.h"
#include "CSystemLogBridge.h"
#include "CTermSignalWatcher.h"
#include "MyApp.h"

int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread inherits the mask and
    // the signals reach only the watcher's and the reaper's signalfds.
    if (CTermSignalWatcher::BlockSignalsBeforeThreads() != 0 || CChildReaper::BlockSignalsBeforeThreads() != 0) {
        perror("ondriva-headless: block signals");
        return 1;
    }
    // A console program: its trace goes to its own output as well.
    CSystemLogBridge::setMirrorToStderr(true);
    CTermSignalWatcher watcher([](int) {
        AMAgentShutdown::Run();
        fflush(stdout);
        // Other threads (the server's worker, the reaper) may still run:
        // static destructors must not run under them.
        _exit(0);
    });
    if (const int rc = watcher.Start(); rc != 0) {
        fprintf(stderr, "ondriva-headless: signal watcher: error %d\n", rc);
        return 1;
    }
    return wxEntry(argc, argv);
}
