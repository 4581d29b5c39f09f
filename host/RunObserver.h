#pragma once
// What an action tells its host while it runs, beside its rows and its log:
// the phase it is in with its share done (progress events), and the figures
// of its result (the numbers a user looks for after a run).
//
// A host that wants them installs an observer for the action before the run
// (setRunObserver) and removes it after; an action looks its observer up once
// per run (runObserverOf) and hands it on to its computations in their
// RunSignal. Without an observer every report returns at once. A report never
// throws and never changes what the action computes or writes: the report
// functions below catch whatever an observer throws.
//
// Threads: progress may be reported from an action's worker threads, so an
// observer must take reports from any thread. Figures are reported by the
// thread that runs the action's compute call.
//
// The phases, in the order a run usually passes them (an action skips those
// it has not): "reading" (the input rows; the host's own phase until the
// action reports another), "index" (building a search index), "lists"
// (neighbour lists, done of total rows), "centers" (smart centers placed, done
// of total), "iterations" (k-means iterations, done of the largest number),
// "grouping" (graph grouping's arcs, done of total), "fresh searches" (graph
// grouping's searches for rows whose arcs were all refused), "greedy" (the
// assignment's first solution), "search" (the tabu searches' rounds and
// iterations), "prices" (the price method's steps), "writing" (the result
// rows, done of total).

#include <QString>
#include <QStringList>
#include <cstddef>

class ActionItem;

namespace RunPhase {
constexpr const char* reading = "reading";
constexpr const char* index = "index";
constexpr const char* lists = "lists";
constexpr const char* centers = "centers";
constexpr const char* iterations = "iterations";
constexpr const char* grouping = "grouping";
constexpr const char* freshSearches = "fresh searches";
constexpr const char* greedy = "greedy";
constexpr const char* search = "search";
constexpr const char* prices = "prices";
constexpr const char* writing = "writing";
} // namespace RunPhase

class RunObserver {
public:
    virtual ~RunObserver();
    // The action is in phase, done of total steps (total 0: not known). A new
    // phase name begins that phase; the same name again moves its share.
    virtual void progress(const char* phase, long long done, long long total) = 0;
    // A number of the result under name; a later one of the same name replaces it.
    virtual void figure(const char* name, double value) = 0;
    virtual void text(const char* name, const QString& value) = 0;
    // A list of numbers (one per row, product or segment), replacing any
    // earlier one of that name.
    virtual void series(const char* name, const double* values, std::size_t count) = 0;
    // One more value at the end of the series name (one per iteration or step).
    virtual void point(const char* name, double value) = 0;
    // A list of names (products), replacing any earlier one of that name.
    virtual void names(const char* name, const QStringList& values) = 0;
};

// The host's side: observer (null: none) for action, until replaced.
void setRunObserver(const ActionItem& action, RunObserver* observer);
// The action's side: its observer, or null.
RunObserver* runObserverOf(const ActionItem& action);

// Reports to observer, which may be null. None throws.
void reportProgress(RunObserver* observer, const char* phase, long long done = 0, long long total = 0) noexcept;
void reportFigure(RunObserver* observer, const char* name, double value) noexcept;
void reportText(RunObserver* observer, const char* name, const QString& value) noexcept;
void reportSeries(RunObserver* observer, const char* name, const double* values, std::size_t count) noexcept;
void reportPoint(RunObserver* observer, const char* name, double value) noexcept;
void reportNames(RunObserver* observer, const char* name, const QStringList& values) noexcept;
