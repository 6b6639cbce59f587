// corvane-engine: the engine as a command-line program. The words go to the
// engine unchanged; its result is the exit status.
#include <csignal>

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

}  // namespace

int main(int argc, char** argv) {
    InstallStopHandlers();
    return EngineMain(argc, argv);
}
