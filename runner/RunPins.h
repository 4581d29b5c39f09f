#pragma once
// The tables of one run: the checks of the command line's pins against the
// action and against each other, their opening before the run, and their
// completion or discarding after it.

#include "RunnerOptions.h"
#include "SqliteTable.h"
#include "TableStreams.h"

#include "host/ActionItem.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

// The host interface declares an action's input pins (inputPinCount) but not
// its output pins, which appear as the action fills them; every action of
// this plug-in writes output pin 0 only.
constexpr int actionOutputPins = 1;

struct Pins {
    // Database files first: inputs and outputs hold queries on them and go
    // before them.
    std::map<QString, std::shared_ptr<SqliteFile>> databases;
    std::vector<std::pair<int, std::unique_ptr<TableInput>>> inputs;
    std::vector<std::pair<int, std::unique_ptr<TableOutput>>> outputs;
    std::vector<RowSink*> sinks; // by output pin

    std::shared_ptr<SqliteFile> database(const QString& path);
    // After a failed or stopped run: no output file, SQLite writes rolled
    // back.
    void discardAll();
    // Whether a table goes to standard output.
    bool writesStandardOutput() const;
    // The place of the row an input handed out last and the action is still
    // taking in ("in.csv line 3"), for the messages of that row; empty
    // between tables and after the last row.
    QString rowBeingRead() const;
    // What to add to an error line of the action: for a column an input
    // does not have, the name it has that is closest ("; did you mean
    // 'x'?"); else the row being read (" (while reading in.csv line 3)").
    QString errorNote(const QString& text) const;
};

// "pin 0 (file.csv)", "pin 0 (standard input)".
QString pinText(int pin, const TableLocation& where, bool isInput);

// False with a message when the pins cannot make a run: a pin the action
// does not have, an input pin without a table, two pins on one place, an
// output onto an input's file, or --save-settings onto either. Files are
// compared by device and inode (a link or another spelling of a path is the
// same file), a file that does not exist yet by its absolute path.
//
// No output (a CSV file, an SQLite database, the saved settings, the
// summary, standard output redirected to a file) may be a file the run
// reads or runs: an
// input (standard input redirected from a file included), the settings
// file, or one of `programFiles` (what: the file), the program and the
// libraries it runs on.
bool checkPins(const RunnerOptions& options, const ActionItem& action, const QString& type,
               const QList<QPair<QString, QString>>& programFiles, QString* error);

// Opens every output (an SQLite output drops its old table) and then every
// input (reading its header) and attaches the inputs to the action.
bool openPins(const RunnerOptions& options, ActionItem& action, Pins& pins, QString* error);

// After a finished run: SQLite tables complete and committed first, then the
// CSV files renamed into place.
bool finishPins(ActionItem& action, Pins& pins, QString* error);

// --layout: the action's output columns as CSV on standard output.
bool printLayout(ActionItem& action, const QString& type, QString* error);
