// Where the program's data lies: beside the executable in the build tree
// (setting/, help/, the skin file), or in the installed data folder
// <prefix>/share/corvane when the program runs from <prefix>/bin.
#pragma once

#include <string>

// The folder of the running executable, without a trailing slash.
std::string ExecutableFolder();

// The application folder: the executable's folder when it holds "setting",
// else <executable folder>/../share/corvane when that holds it, else the
// executable's folder. No trailing slash.
std::string ApplicationFolder();
