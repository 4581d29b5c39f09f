#include "RunControl.h"

#include "OutputFile.h"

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
    if (ActionItem* action = runningAction.load()) action->runStatus.store(RunStatus::Stopped);
}

extern "C" void onStopSignal(int number) {
    int none = 0;
    if (!signalNumber.compare_exchange_strong(none, number)) {
        // A second stop signal ends the process now, but not before the
        // temporary files are gone: the clean-up it cuts short would have
        // removed them.
        removePendingOutputFiles();
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    stopFlag.store(true);
    moveRunStatus();
}

// A fault ends the process as it would have, the temporary files removed
// first (the handler runs once: SA_RESETHAND).
extern "C" void onFaultSignal(int number) {
    removePendingOutputFiles();
    ::raise(number);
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
    handler.sa_flags = 0; // no SA_RESTART: a blocked read returns EINTR
    for (const int number : stopSignalNumbers) sigaction(number, &handler, nullptr);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaction(number, &handler, nullptr);
#ifndef BRIX_SANITIZED
    struct sigaction fault;
    std::memset(&fault, 0, sizeof fault);
    fault.sa_handler = onFaultSignal;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        sigaction(number, &fault, nullptr);
#endif
    // A file-size limit and a closed pipe become write errors the run
    // reports (and cleans up after) instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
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
