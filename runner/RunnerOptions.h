#pragma once
// brixrun's command line, parsed with QCommandLineParser into RunnerOptions.
// Parsing checks the form of every value (pins, NAME=VALUE pairs, table
// locations, setting names); what needs the plug-in or the files is checked
// later.

#include "CsvTable.h"
#include "TableStreams.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

// The process's exit status.
enum ExitStatus : int {
    exitSuccess = 0,
    exitActionFailed = 1, // the action reported an error
    exitBadInput = 2,     // bad usage, an unreadable input, an unwritable output
    exitAllocation = 99,  // out of memory (the plug-in ends the process itself)
    exitSignalBase = 128, // + the number of the signal that stopped the run
};

struct RunnerOptions {
    QString pluginPath;                      // empty: beside the brixrun program
    QString action;                          // type name or factory index; may be empty with a settings file
    QString settingsFile;                    // an action's XML element
    QList<QPair<QString, QString>> settings; // --setting NAME=VALUE, in order
    std::optional<QStringList> list;         // --list a,b,c
    QList<QPair<QString, QString>> hostVariables;
    std::map<int, TableLocation> inputs;
    std::map<int, TableLocation> outputs;
    bool layoutOnly = false;
    QString saveSettings;
    QString summary; // --summary FILE.json, "-" for standard error
    QString report;  // --report FILE.html
    bool quiet = false;
    bool verbose = false;
    bool listActions = false;
    QString describe; // --describe ACTION: the action's settings table; empty when not given
    bool help = false;
    bool version = false;
    // --max-line-bytes: the longest CSV record a reader takes in.
    long long maxLineBytes = defaultMaxCsvLineBytes;
};

// False with a message for a command line that cannot be run.
bool parseRunnerOptions(const QStringList& arguments, RunnerOptions* options, QString* error);

// The whole --help text, with an example per action.
QString runnerHelpText();

// An XML attribute name: a letter or '_', then letters, digits, '_', '-', '.'.
bool isXmlAttributeName(const QString& name);
