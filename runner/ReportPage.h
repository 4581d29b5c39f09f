#pragma once
// brixrun --report FILE.html: one self-contained page per run. It holds the
// figures of the summary as HTML tables (readable without JavaScript and on
// paper), Chart.js (built in at build time, runner/CMakeLists.txt) and the
// data of its charts, so it opens without a network. The charts: time per
// phase; KNN the distances to the first and k-th neighbours; DatasetReduction
// the segment sizes, a map of a sample of the rows by segment and the
// potential by iteration; AssignmentSolver per product shown / maximum
// quantity and revenue, and the total over the search's steps (the bound and
// the best feasible total for the price method).
//
// Every figure cell carries data-figure (its path in the --summary document,
// e.g. "result.kthDistance.mean") and data-value (the number in full), so
// the page can be checked against the summary; every chart's canvas gets
// data-drawn-pixels once drawn.

#include "RunSummary.h"

#include <QByteArray>

QByteArray reportPage(const RunFacts& facts, const RunSummary& summary);

// Whether Chart.js was found at build time (without it the page has tables only).
bool reportHasCharts();
