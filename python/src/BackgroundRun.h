#pragma once
// One run of an action on a thread of its own, so that the thread that asked
// for it can wait without holding anything the run needs (the Python
// interpreter's lock), look at its progress and log as it goes, and stop it
// the way the host does (runStatus Stopped), which the action polls.
//
// Runs are one at a time in the process: the actions share the process-wide
// random generator and the host's log sink. A second run waits in start()
// until the first has been joined.

#include "ColumnTable.h"

#include "host/ActionRun.h"
#include "host/MainUI.h"
#include "host/RunObserver.h"

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class BackgroundRun {
public:
    struct LogLine {
        int level;
        QString text;
    };

    // Takes the action and its input pins; nothing runs yet.
    // The output is gathered as ColumnSink(expectedRows, rowNumberColumn).
    BackgroundRun(std::unique_ptr<ActionItem> action, std::vector<std::unique_ptr<ColumnSource>> pins,
                  int expectedRows, int rowNumberColumn);
    ~BackgroundRun(); // stops and joins a run still going
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Takes the process-wide run lock, puts the log sink in place and starts
    // the thread. Blocks while another run holds the lock.
    void start();
    // Waits up to milliseconds for the run's end; true once it has ended.
    bool waitFor(int milliseconds);
    // Asks the action to stop; the run ends at its next poll.
    void stop();
    // Joins the thread, restores the log sink and gives the lock back.
    void finish();

    // The log lines written since the last call, in order.
    std::vector<LogLine> takeLog();
    // Rows handed to the action so far (every pin), and rows it wrote.
    int rowsRead() const;
    int rowsWritten() const { return written.load(std::memory_order_relaxed); }
    int rowsToRead() const;

    // The pin and row the action was reading when it stopped: the last row
    // handed out of a pin it had not read to the end; pin -1 when none.
    std::pair<int, int> rowBeingRead() const;

    // The phase the action last reported (null before the first report:
    // the rows are being read) with its done and total.
    struct Progress {
        const char* phase = nullptr;
        long long done = 0;
        long long total = 0;
    };
    Progress progress() const;
    // The figures of the result the action reported, by name.
    std::vector<std::pair<std::string, double>> figures() const;

    RunOutcome outcome() const { return result; }
    bool stopped() const { return stopAsked; }
    double seconds() const { return elapsed; }
    // Seconds from the start to the end of the intake (every pin read), to
    // the first output row and to the end; -1 for what did not happen.
    std::array<double, 3> phaseSeconds() const { return phases; }
    ColumnSink& output() { return *sink; }
    ActionItem& action() { return *actionItem; }

private:
    class CountingSink;
    class Observer;

    std::unique_ptr<ActionItem> actionItem;
    std::vector<std::unique_ptr<ColumnSource>> pins;
    std::unique_ptr<ColumnSink> sink;
    std::unique_ptr<CountingSink> counter;
    std::unique_ptr<Observer> observer;
    std::atomic<int> written{0};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool started = false;
    bool stopAsked = false;
    RunOutcome result = RunOutcome::Finished;
    double elapsed = 0.0;
    std::array<double, 3> phases{-1.0, -1.0, -1.0};
    std::vector<LogLine> pending;
    std::unique_lock<std::mutex> runLock;
    MainUI::LogSink previousSink;
};
