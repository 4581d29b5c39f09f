#pragma once
// The two ends of a run: tables read into input pins and tables written
// from output pins, streamed one row at a time.
//
// An input hands rows to the action as it asks for them and keeps nothing
// but the row being read; an output writes each row as soon as the action
// made it ready. So the runner's memory stays flat however large the table.
//
// Life: open() before the run (finds a missing or unreadable table before
// anything starts); rows during the run; after a finished run finish() on
// every output (a table that got no rows still gets its columns when the
// action declared them), or discard() after a failed or stopped run.
//
// A table that fails during the run keeps the reason (failure()), asks the
// run to stop (RunControl.h) and from then on gives no more rows.

#include "host/ActionRun.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

// Where a table lives, as written on the command line:
//   "file.csv" or "csv:file.csv"   a CSV file ("-": standard input/output)
//   "sqlite:path/to.db:table"      a table of an SQLite database; the text
//                                  after the last ':' is the table's name
struct TableLocation {
    enum Kind { Csv, Sqlite };
    Kind kind = Csv;
    QString path;
    QString table;
    QString describe() const; // for messages: the path, or "table 't' of 'db'"
};

// False with the reason for a text that names no table.
bool parseTableLocation(const QString& text, TableLocation* location, QString* error);

class TableInput : public RowSource {
public:
    virtual bool open(QString* error) = 0;
    // The table's column names, once open.
    virtual QStringList columnNames() const = 0;
    // After the run: false (and failed) when the table changed since it was
    // opened, so that rows read from a file half rewritten are not trusted.
    virtual bool checkUnchanged() { return true; }
    long long rowsRead() const { return nRowsRead; }
    bool failed() const { return !failure.isEmpty(); }
    QString failureText() const { return failure; }

    // Where the row handed out last is in the table ("in.csv line 3"), or
    // empty before the first row and after the last.
    QString lastRowPlace() const;
    // Grows with every row any input hands out: the input with the largest
    // handed out the row the action is taking in.
    long long lastHandOut() const { return handOut.load(std::memory_order_relaxed); }

protected:
    void fail(const QString& text);
    // For every row handed out: where it is (a line, a row number).
    void handedOut(long long where);
    // After the last row.
    void noMoreRows() { lastWhere.store(-1, std::memory_order_relaxed); }
    // The text of a place handedOut was given.
    virtual QString placeText(long long where) const = 0;

    long long nRowsRead = 0;
    QString failure;

private:
    std::atomic<long long> lastWhere{-1};
    std::atomic<long long> handOut{0};
};

class TableOutput : public RowSink {
public:
    virtual bool open(QString* error) = 0;
    // layout: the action's output row for this pin after the run, or null.
    virtual bool finish(const OneRow* layout, QString* error) = 0;
    virtual void discard() = 0;
    long long rowsWritten() const { return nRowsWritten; }
    bool failed() const { return !failure.isEmpty(); }
    QString failureText() const { return failure; }
    // Where bytes already went for good (standard output, a FIFO), or empty:
    // a failed run cannot take those back.
    virtual QString streamedTo() const { return QString(); }
    // The reader of the pipe this output writes closed it.
    virtual bool readerGone() const { return false; }

protected:
    void fail(const QString& text);
    long long nRowsWritten = 0;
    QString failure;
};
