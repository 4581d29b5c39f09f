#pragma once
// brixrun: runs one action of the plug-in on tables, as the host application
// does. See RunnerOptions.cpp for the command line, and --help.

#include <QStringList>

// One whole run of brixrun on its command-line arguments (the program name
// first), with an application object already made; the process's exit
// status (ExitStatus). A failed allocation of the runner's own is thrown on
// as std::bad_alloc, for main to report.
int brixrunMain(const QStringList& arguments);
