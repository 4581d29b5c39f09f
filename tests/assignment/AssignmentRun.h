#pragma once
// Running an AssignmentSolver on tables held in memory, for the tests.

#include "assignment/AssignmentSolver.h"
#include "host/ActionRun.h"
#include "host/LogCapture.h"
#include "host/MemoryTable.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// An action built from an element's XML text.
inline std::unique_ptr<AssignmentSolver> solverFromXml(const QString& xml) {
    return std::make_unique<AssignmentSolver>(XMLNode::parseString(xml), nullptr);
}

// The product table of pin 1: one row per product, as text cells.
inline TextTable productTable(const QList<QStringList>& rows) {
    return TextTable::fromRows({"ProductName", "Margin", "MaxQuantity"}, rows);
}

struct AssignmentRunResult {
    RunOutcome outcome = RunOutcome::Finished;
    CollectingSink sink;
    std::vector<LogCapture::Line> log;
    int customerRowsRead = 0;
    bool timedOut = false; // the watchdog had to stop the run

    QStringList texts(int level) const {
        QStringList out;
        for (const LogCapture::Line& l : log)
            if (l.level == level) out << l.text;
        return out;
    }

    // Each customer row's shown flags (output columns 1..nProducts) as one
    // text, "0110" for instance.
    QStringList shownFlags(int nProducts) const {
        QStringList out;
        for (int row = 0; row < int(sink.rows.size()); ++row) {
            QString flags;
            for (int p = 1; p <= nProducts; ++p) flags += sink.cell(row, p);
            out << flags;
        }
        return out;
    }
};

// watchdogSeconds > 0: a run still going after that long is stopped the way
// a user stops it (runStatus leaves 2), so a search that would never end
// fails its test instead of hanging it.
inline AssignmentRunResult runSolver(AssignmentSolver& solver, const TextTable& customers, const TextTable& products,
                                     bool mustComputeFull = true, double watchdogSeconds = 0.0) {
    AssignmentRunResult result;
    TableSource pin0(customers);
    TableSource pin1(products);
    solver.attachInputPin(0, &pin0);
    solver.attachInputPin(1, &pin1);
    {
        LogCapture capture;
        RunOptions options;
        options.mustComputeFull = mustComputeFull;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread watchdog;
        if (watchdogSeconds > 0.0)
            watchdog = std::thread([&] {
                std::unique_lock<std::mutex> lock(mutex);
                if (!done.wait_for(lock, std::chrono::duration<double>(watchdogSeconds), [&] { return finished; })) {
                    result.timedOut = true;
                    solver.runStatus = 3;
                }
            });
        result.outcome = runAction(solver, {&result.sink}, options);
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        if (watchdog.joinable()) watchdog.join();
        result.log = capture.lines();
    }
    result.customerRowsRead = pin0.rowsRead();
    solver.attachInputPin(0, nullptr);
    solver.attachInputPin(1, nullptr);
    return result;
}
