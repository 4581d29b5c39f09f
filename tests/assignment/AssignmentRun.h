#pragma once
// Running an AssignmentSolver on tables held in memory, for the tests.

#include "assignment/AssignmentSolver.h"
#include "testsupport/MemoryRun.h"
#include "testsupport/QStringPrint.h"

#include <QString>
#include <QStringList>
#include <memory>

// An action built from an element's XML text.
inline std::unique_ptr<AssignmentSolver> solverFromXml(const QString& xml) {
    return std::make_unique<AssignmentSolver>(XMLNode::parseString(xml), nullptr);
}

// An action that reads its products from pin 1's rows, with nAds, the
// primary key column and further attributes as XML text.
inline std::unique_ptr<AssignmentSolver> tableSolver(int nAds, const char* primaryKey, const char* attributes) {
    return solverFromXml(QStringLiteral("<AssignmentSolver nAds='%1' primaryKey='%2' useNameFromList='0' %3/>")
                             .arg(nAds)
                             .arg(QLatin1String(primaryKey), QLatin1String(attributes)));
}

// The product table of pin 1: one row per product, as text cells.
inline TextTable productTable(const QList<QStringList>& rows) {
    return TextTable::fromRows({AssignmentSolver::Defaults::productName, AssignmentSolver::Defaults::productMargin,
                                AssignmentSolver::Defaults::productMaxQuantity},
                               rows);
}

// Each customer row's shown flags (output columns 1..nProducts) as one
// text, "0110" for instance.
inline QStringList shownFlags(const MemoryRun& run, int nProducts) {
    QStringList out;
    for (int row = 0; row < int(run.out.rows.size()); ++row) {
        QString flags;
        for (int p = 1; p <= nProducts; ++p) flags += run.out.cell(row, p);
        out << flags;
    }
    return out;
}

// watchdogSeconds > 0: a run still going after that long is stopped the way
// a user stops it, so a search that would never end fails its test instead
// of hanging it.
inline MemoryRun runSolver(AssignmentSolver& solver, const TextTable& customers, const TextTable& products,
                           bool mustComputeFull = true, double watchdogSeconds = 0.0) {
    MemoryRunOptions options;
    options.mustComputeFull = mustComputeFull;
    options.watchdogSeconds = watchdogSeconds;
    return runInMemory(solver, {&customers, &products}, options);
}
