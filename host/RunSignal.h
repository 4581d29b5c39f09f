#pragma once
// What a long computation needs of the action that runs it: whether it may go
// on, and where to show that it is busy. Algorithms take a RunSignal instead
// of the action, so they can be run and tested without one.

#include "RunObserver.h"

#include <atomic>

// The values of ActionItem::runStatus.
namespace RunStatus {
constexpr int Running = 2; // the run may go on
constexpr int Stopped = 3; // a stop was asked for from outside (the runner's signal handler)
constexpr int Failed = 5;  // an input, setting or run error was reported
} // namespace RunStatus

// The busyMark values the host reads.
namespace BusyMark {
constexpr int Computing = 10;     // a long computation is under way
constexpr int CustomerSweep = 100; // the complex search sweeps its customers
} // namespace BusyMark

// Every pointer may be null: a computation without an action never stops,
// marks nothing and reports to nobody. Worker threads may call every member.
struct RunSignal {
    const std::atomic<int>* runStatus = nullptr;
    std::atomic<int>* busyMark = nullptr;
    // The action's observer (runObserverOf), for progress and figures.
    RunObserver* observer = nullptr;

    bool isRunning() const {
        return !runStatus || runStatus->load(std::memory_order_relaxed) == RunStatus::Running;
    }
    void markBusy(int mark = BusyMark::Computing) const {
        if (busyMark) busyMark->store(mark, std::memory_order_relaxed);
    }
    // See RunObserver::progress; the phase names are RunPhase's.
    void progress(const char* phase, long long done = 0, long long total = 0) const {
        reportProgress(observer, phase, done, total);
    }
};
