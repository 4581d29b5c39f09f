#include "RunControl.h"

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

std::atomic<ActionItem*> runningAction{nullptr};
std::atomic<int> signalNumber{0};
std::atomic<bool> stopFlag{false};

static_assert(std::atomic<ActionItem*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void moveRunStatus() {
    if (ActionItem* action = runningAction.load()) action->runStatus.store(stoppedRunStatus);
}

extern "C" void onStopSignal(int number) {
    int none = 0;
    signalNumber.compare_exchange_strong(none, number);
    stopFlag.store(true);
    moveRunStatus();
}

} // namespace

void setRunningAction(ActionItem* action) {
    runningAction.store(action);
    if (action && stopFlag.load()) moveRunStatus();
}

void installStopSignals() {
    struct sigaction handler;
    std::memset(&handler, 0, sizeof handler);
    handler.sa_handler = onStopSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESETHAND; // no SA_RESTART: a blocked read returns EINTR
    sigaction(SIGINT, &handler, nullptr);
    sigaction(SIGTERM, &handler, nullptr);
}

int stopSignal() {
    return signalNumber.load();
}

void requestStop() {
    stopFlag.store(true);
    moveRunStatus();
}

bool stopRequested() {
    return stopFlag.load();
}

void clearStopRequest() {
    stopFlag.store(false);
    signalNumber.store(0);
}
