#pragma once
// The runner's log on stderr: one line per message, "error: ", "warning: "
// or "info: " before it. The actions' messages (MainUI::addLog) and the
// runner's own go the same way; a message's line feeds are folded into
// blanks so that every message stays one line, and its other control
// characters (but tabs), which a terminal would obey, are shown as \xNN.
//
// Quiet shows errors only. Normal adds warnings and the actions' summary
// lines: the info lines that start at the margin (a phase begun, a result).
// Verbose adds the actions' indented info lines (their step-by-step
// progress: iterations, rounds, distances computed) and the runner's own
// details. What the actions log is the same in every mode; only what is
// shown differs.
//
// When stderr is a terminal a progress line (rows read and written) is kept
// at the bottom, redrawn at most four times a second and wiped before every
// log line and at the end.
//
// Every function is safe from any thread.

#include <QString>
#include <QStringList>
#include <functional>

enum class Verbosity { Quiet, Normal, Verbose };

// Routes MainUI::addLog here.
void installRunnerLog(Verbosity verbosity);

void logError(const QString& text);
void logWarning(const QString& text);
// The runner's own details: shown only when verbose.
void logDetail(const QString& text);
// Every warning logged so far (the actions' and the runner's), shown or not: the
// first 1000, then one line "... and N more warnings".
QStringList loggedWarnings();
// The run's closing line (what it came to): shown unless quiet.
void logResult(const QString& text);

// Called with every error line an action logs; what it gives is added to
// the line (" (while reading in.csv line 3)"). Null: nothing added.
void setErrorContext(std::function<QString(const QString& text)> context);

// What the progress line shows; set before the run. Empty: no progress line.
void setProgressText(std::function<QString()> text);
// Called often (per row, per compute call): redraws when a quarter second
// has passed since the last redraw.
void tickProgress();
// Redraws when a quarter second has passed since the last redraw, however
// few the calls (an action's progress events, from any thread).
void redrawProgress();
// Wipes the progress line and draws no more.
void endProgress();
