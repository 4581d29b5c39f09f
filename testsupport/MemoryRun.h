#pragma once
// One whole run of an action through the host's run loop, on tables held in
// memory, with the log captured: what the tests and the fuzz targets run
// actions with.

#include "testsupport/LogCapture.h"
#include "testsupport/MemoryTable.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <vector>

struct MemoryRunOptions {
    bool mustComputeFull = true;
    // > 0: a run still going after that many seconds is stopped the way a
    // user stops it (runStatus Stopped), so a computation that would never
    // end fails its test instead of hanging it.
    double watchdogSeconds = 0.0;
    // Called after every compute call with the rows collected so far.
    std::function<void(const CollectingSink& out)> afterCall;
    // Called with every log line as it is written, from whichever thread
    // writes it.
    std::function<void(int level, const QString& text)> onLog;
};

struct MemoryRun {
    RunOutcome outcome = RunOutcome::Finished;
    CollectingSink out; // the rows of output pin 0
    std::vector<LogCapture::Line> log;
    QStringList errors;        // the level-1 lines
    QStringList warnings;      // level 2
    QStringList progress;      // level 3
    std::vector<int> rowsRead; // per input pin
    bool timedOut = false;     // the watchdog stopped the run
    unsigned char hasWarning = 0;

    // The texts of the lines at one level (0: every level), in order.
    QStringList texts(int level) const;
};

// Runs action with input pin i reading *pins[i] (the pins are detached
// afterwards). Seeds nothing: a caller that needs a fixed generator state
// seeds it first.
MemoryRun runInMemory(ActionItem& action, std::initializer_list<const TextTable*> pins,
                      const MemoryRunOptions& options = {});
