// The runner's stop control (runner/RunControl.h) for the CSV target. The
// runner's own keeps a stop request for the rest of the process, which is
// right for one run per process; the fuzz target reads many tables in one
// process, so it clears the request before each (fuzzClearStop).

#include "runner/RunControl.h"

#include <atomic>

namespace {
std::atomic<bool> stopFlag{false};
std::atomic<ActionItem*> runningAction{nullptr};
} // namespace

void fuzzClearStop() {
    stopFlag = false;
}

void setRunningAction(ActionItem* action) {
    runningAction = action;
    if (action && stopFlag) action->runStatus = stoppedRunStatus;
}

void installStopSignals() {}

int stopSignal() {
    return 0;
}

void requestStop() {
    stopFlag = true;
    if (ActionItem* action = runningAction.load()) action->runStatus = stoppedRunStatus;
}

bool stopRequested() {
    return stopFlag;
}
