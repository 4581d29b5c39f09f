#pragma once
// Running an AssignmentSolver on tables held in memory, for the tests.

#include "assignment/AssignmentSolver.h"
#include "host/ActionRun.h"
#include "host/LogCapture.h"
#include "host/MemoryTable.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <ostream>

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

    QStringList texts(int level) const {
        QStringList out;
        for (const LogCapture::Line& l : log)
            if (l.level == level) out << l.text;
        return out;
    }
};

inline AssignmentRunResult runSolver(AssignmentSolver& solver, const TextTable& customers, const TextTable& products,
                                     bool mustComputeFull = true) {
    AssignmentRunResult result;
    TableSource pin0(customers);
    TableSource pin1(products);
    solver.attachInputPin(0, &pin0);
    solver.attachInputPin(1, &pin1);
    {
        LogCapture capture;
        RunOptions options;
        options.mustComputeFull = mustComputeFull;
        result.outcome = runAction(solver, {&result.sink}, options);
        result.log = capture.lines();
    }
    result.customerRowsRead = pin0.rowsRead();
    solver.attachInputPin(0, nullptr);
    solver.attachInputPin(1, nullptr);
    return result;
}
