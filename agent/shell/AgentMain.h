// The program entry both agent programs share: signals blocked before any
// thread, the trace mirrored to the program's own output, SIGTERM and SIGINT
// through the shutdown steps, then the toolkit's entry with the application
// object the program registered.
#pragma once

#include <unistd.h>
#include <wx/init.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AMAgentShutdown.h"
#include "CChildReaper.h"
#include "CSystemLogBridge.h"
#include "CTermSignalWatcher.h"

inline int RunAgentMain(const char* program, int argc, char** argv)
{
    // Before any thread starts (the toolkit's included), so that every thread
    // inherits the mask and the signals reach only the watcher's and the
    // reaper's signalfds.
    if (CTermSignalWatcher::BlockSignalsBeforeThreads() != 0 || CChildReaper::BlockSignalsBeforeThreads() != 0) {
        fprintf(stderr, "%s: block signals: %s\n", program, strerror(errno));
        return 1;
    }
    // Started from a terminal, its trace shows there as well.
    CSystemLogBridge::setMirrorToStderr(true);
    CTermSignalWatcher watcher([](int) {
        AMAgentShutdown::Run();
        fflush(stdout);
        fflush(stderr);
        // Other threads (the toolkit's, the server's worker, the reaper) may
        // still run: static destructors must not run under them.
        _exit(0);
    });
    if (const int rc = watcher.Start(); rc != 0) {
        fprintf(stderr, "%s: signal watcher: error %d\n", program, rc);
        return 1;
    }
    return wxEntry(argc, argv);
}
