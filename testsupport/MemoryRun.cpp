/*
 * Copies each table into a row source, attaches the sources to the action's input pins, runs it
 * through runAction and gathers rows, log and read counts into one result. The nested scopes set
 * the order: the watchdog thread is joined first, then the log is copied, then the pins are
 * detached.
 */
#include "MemoryRun.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

QStringList MemoryRun::texts(int level) const {
    return LogCapture::texts(log, level);
}

namespace {

// Stops the action if the run outlasts the limit; joined when it goes.
class Watchdog {
public:
    Watchdog(ActionItem& action, double seconds, bool& timedOut) {
        if (seconds <= 0.0) return;
        thread = std::thread([this, &action, seconds, &timedOut] {
            std::unique_lock<std::mutex> lock(mutex);
            // False only if the limit passes with finished still unset, so a spurious wakeup or a
            // run that ends in time changes nothing.
            if (!done.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished; })) {
                timedOut = true;
                action.runStatus = RunStatus::Stopped;
            }
        });
    }
    ~Watchdog() {
        {
            // Setting finished under the mutex keeps the notification from falling between the
            // thread's check and its wait, which would hold up the join until the limit.
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        if (thread.joinable()) thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

} // namespace

MemoryRun runInMemory(ActionItem& action, std::initializer_list<const TextTable*> pins,
                      const MemoryRunOptions& options) {
    MemoryRun run;
    // Held through pointers so that a source keeps the address its pin was given when the vector
    // grows.
    std::vector<std::unique_ptr<TableSource>> sources;
    for (const TextTable* table : pins) {
        sources.push_back(std::make_unique<TableSource>(*table));
        action.attachInputPin(int(sources.size()) - 1, sources.back().get());
    }
    {
        LogCapture capture(options.onLog);
        RunOptions runOptions;
        runOptions.mustComputeFull = options.mustComputeFull;
        if (options.afterCall) runOptions.afterCall = [&] { options.afterCall(run.out); };
        {
            Watchdog watchdog(action, options.watchdogSeconds, run.timedOut);
            run.outcome = runAction(action, {&run.out}, runOptions);
        }
        run.log = capture.lines();
    }
    for (std::size_t pin = 0; pin < sources.size(); ++pin) {
        run.rowsRead.push_back(sources[pin]->rowsRead());
        action.attachInputPin(int(pin), nullptr);
    }
    run.errors = run.texts(1);
    run.warnings = run.texts(2);
    run.progress = run.texts(3);
    run.hasWarning = action.hasWarning;
    return run;
}
