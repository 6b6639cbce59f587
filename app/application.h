// The program's start-up and end: data folder, splash, skin, the main
// window's run, and an orderly exit.
#pragma once

// Runs the whole application; returns the process's exit code. Its
// arguments are files to open (Qt's own options are honoured); while it
// runs, a second launch hands its files over to it and ends with 0.
int RunApplication(int argc, char** argv);
