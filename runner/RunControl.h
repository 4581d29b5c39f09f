#pragma once
// Stopping a run from outside: Ctrl-C (SIGINT), SIGTERM, or a table that
// fails in the middle of the run.
//
// A stop request moves the running action's runStatus away from Running (the
// action stops at its next check of it) and is remembered, so that the
// runner can tell a stopped run from a finished one. The signal handler only
// stores into lock-free atomics, which is safe in a handler.

#include "host/ActionItem.h"

#include <csignal>

// The action whose runStatus a stop request moves; null when none runs.
void setRunningAction(ActionItem* action);

// The signals whose default action ends the process and that a program can
// catch: each one asks the run to stop, so that none of them leaves a
// temporary file behind (SIGKILL cannot be caught; SIGPIPE is handled apart).
// So do the real-time signals, SIGRTMIN to SIGRTMAX, whose numbers are
// known only at run time. SIGXCPU is the soft CPU-time limit: the hard one
// kills a moment later.
inline constexpr int stopSignalNumbers[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                            SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

// Installs the handlers for the stop signals. A second one ends the
// process at once, after removing the temporary output files. The signals
// of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS),
// whoever sends them, still end the process as they would, but after
// removing the temporary output files (not in the sanitizers' builds,
// whose runtimes report such faults themselves). System calls
// interrupted by a signal fail with EINTR instead of restarting, so a read
// that waits on a pipe sees it. SIGXFSZ and SIGPIPE are ignored: the write
// fails instead and the run reports it.
void installStopSignals();

// The number of the signal that asked to stop, or 0.
int stopSignal();

// Asks the running action to stop (for a failure found by the runner).
void requestStop();
bool stopRequested();

// Forgets a stop request and the signal that made it. One run per process
// never needs it; a program that reads many tables one after another in one
// process (the CSV fuzz target) clears the request between them.
void clearStopRequest();
