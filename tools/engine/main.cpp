// corvane-engine: the engine as a command-line program. The words go to the
// engine unchanged; its result is the exit status.
#include <csignal>
#include <cstdio>

#include "engine.h"

namespace {

void OnStopSignal(int) { EngineRequestAbort(); }

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No restart, so a pending prompt read returns; a second signal ends the
    // process the ordinary way if the run does not stop.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// One status line, rewritten in place while the run goes on.
int ShowStatus(ProgressRecord*, void*) {
    fprintf(stderr, "%s    \r", EngineStatusLine());
    fflush(stderr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    InstallStopHandlers();
    EngineRegisterProgressCallback(ShowStatus, nullptr);
    return EngineMain(argc, argv);
}
