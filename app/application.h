// The program's start-up and end: data folder, splash, skin, the main
// window's run, and an orderly exit.
#pragma once

// Runs the whole application; returns the process's exit code. The
// program reads no arguments of its own (Qt's own options are honoured).
int RunApplication(int argc, char** argv);
