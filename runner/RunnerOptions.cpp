/*
 * Turns the command line into a RunnerOptions and writes the --help text. Both jobs build a fresh
 * Parser, so the options accepted and the options described come from the same definitions.
 * parseRunnerOptions reads the plain values first, then checks repeats and ranges, and then hands
 * the NAME=VALUE pairs, the name list and the pin tables to small helpers that return false with a
 * message in *error. It fills a local RunnerOptions and copies it out after the last check, so a
 * refused command line leaves the caller's object as it was.
 */
#include "RunnerOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// The option objects stay next to the parser because they are used twice: addOptions registers
// copies of them, and later calls such as isSet(p.quiet) pass them as keys. An option built with a
// value name (the last string, such as "type") takes a value; one without it, such as layout, is a
// plain flag.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption action{{QStringLiteral("a"), QStringLiteral("action")},
                              QStringLiteral("The action to run: AssignmentSolver, KNN or DatasetReduction (or its "
                                             "factory index 0, 1, 2)."),
                              QStringLiteral("type")};
    QCommandLineOption settings{
        {QStringLiteral("s"), QStringLiteral("settings")},
        QStringLiteral("Take the action and its settings from an XML file (one element; its tag "
                       "names the action), as --save-settings writes it."),
        QStringLiteral("file.xml")};
    QCommandLineOption setting{QStringLiteral("setting"),
                               QStringLiteral("Set one setting (an attribute of the action's element), e.g. k=5. "
                                              "Repeatable; wins over the settings file."),
                               QStringLiteral("name=value")};
    QCommandLineOption list{QStringLiteral("list"),
                            QStringLiteral("The action's list of names, comma-separated: the variables of KNN and "
                                           "DatasetReduction, the products of AssignmentSolver. Replaces the "
                                           "file's list."),
                            QStringLiteral("a,b,c")};
    QCommandLineOption in{{QStringLiteral("i"), QStringLiteral("in")},
                          QStringLiteral("Read input pin PIN from a table: a CSV file, '-' for standard input, or "
                                         "sqlite:PATH:TABLE. Repeatable; 'PIN=' may be left out for pin 0."),
                          QStringLiteral("pin=table")};
    QCommandLineOption out{{QStringLiteral("o"), QStringLiteral("out")},
                           QStringLiteral("Write output pin PIN to a table, as for --in. Pin 0 goes to standard "
                                          "output unless given. A file appears only when the run succeeds; an "
                                          "SQLite table is replaced."),
                           QStringLiteral("pin=table")};
    QCommandLineOption set{QStringLiteral("set"),
                           QStringLiteral("Set a host variable that settings refer to as ${NAME}. Repeatable."),
                           QStringLiteral("NAME=VALUE")};
    QCommandLineOption layout{QStringLiteral("layout"),
                              QStringLiteral("Print only the output columns with their meta types (CSV on standard "
                                             "output); no table is written.")};
    QCommandLineOption saveSettings{QStringLiteral("save-settings"),
                                    QStringLiteral("Save the action's settings as XML. Without --in nothing is run."),
                                    QStringLiteral("file.xml")};
    QCommandLineOption summary{QStringLiteral("summary"),
                               QStringLiteral("Write what the run came to as JSON (rows, seconds per phase, the "
                                              "result's figures; '-' for standard error)."),
                               QStringLiteral("file.json")};
    QCommandLineOption report{QStringLiteral("report"),
                              QStringLiteral("Write a self-contained HTML page of the run: its figures, charts and "
                                             "settings (opens without a network)."),
                              QStringLiteral("file.html")};
    QCommandLineOption plugin{QStringLiteral("plugin"),
                              QStringLiteral("The plug-in library. Default: the file $BRIXRUN_PLUGIN names, "
                                             "else libBrixomerCPluginAssignementSolver.so beside brixrun, else "
                                             "the installed one (" BRIX_PLUGIN_DIR_FROM_BIN
                                             "/ from brixrun's folder)."),
                              QStringLiteral("path")};
    QCommandLineOption maxLineBytes{
        QStringLiteral("max-line-bytes"),
        QStringLiteral("The longest CSV record (a line, or the lines of one record whose quoted fields hold line "
                       "breaks) that an input may have, in bytes; a longer one is refused. Default 16777216 "
                       "(16 MiB)."),
        QStringLiteral("bytes")};
    QCommandLineOption listActions{QStringLiteral("list-actions"), QStringLiteral("List the plug-in's actions.")};
    QCommandLineOption describe{QStringLiteral("describe"),
                                QStringLiteral("Describe every setting of the action: type, default, range, "
                                               "meaning, and whether a default run reads it."),
                                QStringLiteral("ACTION")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("Log errors only, no progress line.")};
    QCommandLineOption verbose{
        {QStringLiteral("v"), QStringLiteral("verbose")},
        QStringLiteral("Log every line: the actions' step-by-step lines and the runner's own details too.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the versions of brixrun and of the libraries it loads.")};

    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("Runs one action of the Brixomer plug-in on tables, the way the host application does."));
        // Letters after a single dash are separate short options: -qv is -q and -v. A short option
        // that takes a value takes the rest of the word, so -i1=b.csv means --in 1=b.csv.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
        // A new option has to be added to this list as well: one left out is unknown to the
        // parser, and a command line that uses it is refused.
        parser.addOptions({action, settings, setting, list, in, out, set, layout, saveSettings, summary, report, plugin,
                           maxLineBytes, listActions, describe, quiet, verbose, help, version});
    }
};

// Splits at the first '=', so the value may hold more of them: a=b=c gives a and b=c. An empty
// value is accepted (k= gives k and an empty text), but a missing '=' (position -1) or an empty
// name (position 0) is refused. Nothing is trimmed.
bool splitPair(const QString& text, const QString& option, QPair<QString, QString>* pair, QString* error) {
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0) {
        *error = QStringLiteral("--%1 '%2': write NAME=VALUE").arg(option, text);
        return false;
    }
    *pair = {text.left(equals), text.mid(equals + 1)};
    return true;
}

// Reads each value as PIN=TABLE, or as a table for pin 0 when it does not begin with digits and
// '='. So 1=b.csv is b.csv on pin 1, and a=b.csv is a file of that name on pin 0. A file whose own
// name looks like a pin needs the prefix: 0=2=x.csv is 2=x.csv on pin 0.
bool parsePins(const QStringList& values, const QString& option, std::map<int, TableLocation>* pins, QString* error) {
    // The dot must match line breaks too. Otherwise a path with a line break in it would not
    // match, and its 'PIN=' would be taken for part of a path on pin 0.
    static const QRegularExpression pinPrefix(QStringLiteral("^([0-9]+)=(.*)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    for (const QString& value : values) {
        int pin = 0;
        QString where = value;
        const QRegularExpressionMatch match = pinPrefix.match(value);
        if (match.hasMatch()) {
            bool ok = false;
            pin = match.captured(1).toInt(&ok);
            // The pattern lets only digits through, so a sign cannot occur; ok is false for a
            // number too large for an int. Pin 1000 is the highest accepted.
            if (!ok || pin > 1000) {
                *error = QStringLiteral("--%1 '%2': %3 is not a pin number").arg(option, value, match.captured(1));
                return false;
            }
            where = match.captured(2);
        }
        TableLocation location;
        if (!parseTableLocation(where, &location, error)) {
            *error = QStringLiteral("--%1: %2").arg(option, *error);
            return false;
        }
        // emplace does not overwrite an existing key, so a second table for one pin shows here. A
        // bare a.csv and 0=b.csv collide, as do 1=a.csv and 01=b.csv.
        if (!pins->emplace(pin, location).second) {
            *error = QStringLiteral("--%1: pin %2 is given twice").arg(option).arg(pin);
            return false;
        }
    }
    return true;
}

// Names are trimmed of the blanks around them ("a, b" is a and b); a name
// given twice is refused, since each one is a column of its own.
bool parseList(const QString& text, std::optional<QStringList>* list, QString* error) {
    QStringList names;
    // Splitting an empty text would give one empty name, which the loop refuses. Skipping it makes
    // a blank --list an empty list that counts as given, unlike the unset optional of a command
    // line without --list.
    if (!text.trimmed().isEmpty())
        for (const QString& name : text.split(QLatin1Char(','))) names << name.trimmed();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].isEmpty()) {
            *error = QStringLiteral("--list '%1': name %2 is empty").arg(text).arg(i + 1);
            return false;
        }
        // indexOf finds the first place of the name, so an earlier index means a repeat: in a,b,a
        // the third name (i = 2) is found at 0. Case counts, so x and X are two names.
        if (names.indexOf(names[i]) < i) {
            *error = QStringLiteral("--list '%1': '%2' is listed twice").arg(text, names[i]);
            return false;
        }
    }
    *list = names;
    return true;
}

} // namespace

// Narrower than XML, which also allows a colon and letters beyond ASCII: min-dist and _k pass, 2x
// and 'a b' do not.
bool isXmlAttributeName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]*$"));
    return pattern.match(name).hasMatch();
}

bool parseRunnerOptions(const QStringList& arguments, RunnerOptions* options, QString* error) {
    Parser p;
    // Unlike process(), parse() neither prints nor ends the process. It skips the first argument
    // as the program's name, and fails for an unknown option, a missing value or a value given to
    // a flag.
    if (!p.parser.parse(arguments)) {
        *error = p.parser.errorText();
        return false;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument '%1' (tables are given with --in and --out)")
                     .arg(p.parser.positionalArguments().first());
        return false;
    }
    RunnerOptions o;
    o.help = p.parser.isSet(p.help);
    o.version = p.parser.isSet(p.version);
    o.listActions = p.parser.isSet(p.listActions);
    // value() gives an empty string for an option that is absent, so an empty describe stands for
    // "not given". An empty action name would pass as no --describe at all, and is therefore
    // refused.
    o.describe = p.parser.value(p.describe);
    if (p.parser.isSet(p.describe) && o.describe.trimmed().isEmpty()) {
        *error = QStringLiteral("--describe needs the name of an action (brixrun --list-actions lists them)");
        return false;
    }
    o.pluginPath = p.parser.value(p.plugin);
    o.action = p.parser.value(p.action);
    o.settingsFile = p.parser.value(p.settings);
    o.layoutOnly = p.parser.isSet(p.layout);
    o.saveSettings = p.parser.value(p.saveSettings);
    o.summary = p.parser.value(p.summary);
    o.report = p.parser.value(p.report);
    o.quiet = p.parser.isSet(p.quiet);
    o.verbose = p.parser.isSet(p.verbose);
    // value() returns the last of several values, so a repeat of these options would drop the
    // earlier ones without a word. Asking by the long name counts the short form too: -a KNN
    // --action KNN gives two values. The options meant to be repeated (setting, set, in, out) are
    // left out.
    for (const QString& name : {QStringLiteral("action"), QStringLiteral("settings"), QStringLiteral("plugin"),
                                QStringLiteral("describe"),
                                QStringLiteral("save-settings"), QStringLiteral("list"),
                                QStringLiteral("max-line-bytes"), QStringLiteral("summary"),
                                QStringLiteral("report")}) {
        if (p.parser.values(name).size() > 1) {
            *error = QStringLiteral("--%1 is given more than once").arg(name);
            return false;
        }
    }
    // Without the option, maxLineBytes keeps the default from RunnerOptions. Both limits are
    // inclusive, and a text such as 16M fails the conversion (ok is false).
    if (p.parser.isSet(p.maxLineBytes)) {
        bool ok = false;
        const QString text = p.parser.value(p.maxLineBytes);
        o.maxLineBytes = text.toLongLong(&ok);
        if (!ok || o.maxLineBytes < 1 || o.maxLineBytes > maxCsvLineBytes) {
            *error = QStringLiteral("--max-line-bytes '%1': give a whole number of bytes from 1 to %2")
                         .arg(text)
                         .arg(maxCsvLineBytes);
            return false;
        }
    }
    if (o.quiet && o.verbose) {
        *error = QStringLiteral("--quiet and --verbose exclude each other");
        return false;
    }
    // Entries are kept in the order given, and a name given twice is kept twice. Since nothing is
    // trimmed, 'k =5' is refused: its name would end in a blank.
    for (const QString& text : p.parser.values(p.setting)) {
        QPair<QString, QString> pair;
        if (!splitPair(text, QStringLiteral("setting"), &pair, error)) return false;
        if (!isXmlAttributeName(pair.first)) {
            *error = QStringLiteral("--setting '%1': '%2' is not a setting name").arg(text, pair.first);
            return false;
        }
        o.settings.append(pair);
    }
    if (p.parser.isSet(p.list) && !parseList(p.parser.value(p.list), &o.list, error)) return false;
    for (const QString& text : p.parser.values(p.set)) {
        QPair<QString, QString> pair;
        if (!splitPair(text, QStringLiteral("set"), &pair, error)) return false;
        o.hostVariables.append(pair);
    }
    if (!parsePins(p.parser.values(p.in), QStringLiteral("in"), &o.inputs, error) ||
        !parsePins(p.parser.values(p.out), QStringLiteral("out"), &o.outputs, error))
        return false;
    // Settings saved to standard output would be mixed into the table
    // written there.
    if (o.saveSettings == QLatin1String("-") && !o.inputs.empty() &&
        (!o.outputs.count(0) || o.outputs.at(0).path == QLatin1String("-")) && !o.layoutOnly) {
        *error = QStringLiteral("--save-settings - and the table of output pin 0 would both go to standard output: "
                                "give --out 0=FILE or save the settings to a file");
        return false;
    }
    *options = o;
    return true;
}

// Takes Qt's generated option list, corrects its usage line and appends the fixed text. A new
// Parser is enough, since nothing has to be parsed for it.
QString runnerHelpText() {
    Parser p;
    QString text = p.parser.helpText();
    // Qt names the program as it was called; the help names it plainly.
    const qsizetype options = text.indexOf(QLatin1String(" [options]"));
    // 7 is the length of "Usage: ". In "Usage: ./brixrun [options]" the match starts at 16, so 9
    // characters from 7 on are replaced and the blank before the bracket stays. If Qt words the
    // line differently, the test fails and the text is left alone.
    if (text.startsWith(QLatin1String("Usage: ")) && options > 0)
        text.replace(7, options - 7, QLatin1String("brixrun"));
    text.replace(QLatin1String("[options]"), QLatin1String("[options] --action TYPE --in PIN=TABLE ..."));
    // A raw string, so backslashes, quotes and ${RADIUS} are printed as they stand; a closing
    // parenthesis directly followed by a double quote would end it early. The exit statuses listed
    // here repeat the ExitStatus enum and have to be changed together with it.
    text += QStringLiteral(R"(
Tables: a CSV file with a header row (RFC 4180, UTF-8; an empty field is a
null cell, "" an empty text), '-' for standard input or output, or
sqlite:PATH:TABLE for a table of an SQLite database.

Examples, one per action:

  AssignmentSolver: customers (one probability column per product) on pin 0,
  products (ProductName, Margin, MaxQuantity) on pin 1; 2 ads per customer:
    brixrun --action AssignmentSolver --setting primaryKey=CustomerId \
            --setting nAds=2 --list P1,P2,P3,P4 \
            --in 0=customers.csv --in 1=products.csv --out 0=assignment.csv

  KNN: the 5 nearest rows of every point by the variables x and y:
    brixrun --action KNN --setting primaryKey=id --setting k=5 --list x,y \
            --in 0=points.csv --out 0=neighbours.csv

  DatasetReduction: 20 segments by k-means from smart centers, in SQLite:
    brixrun --action DatasetReduction --setting primaryKey=id \
            --setting algo=2 --setting newSize=20 --list x,y \
            --in 0=sqlite:points.db:points --out 0=sqlite:points.db:segments

  Save settings once, look at the output columns, run from them; a setting
  may refer to a host variable that --set gives:
    brixrun --action KNN --setting primaryKey=id --setting k=5 \
            --setting 'minDist=${RADIUS}' --list x,y --save-settings knn.xml
    brixrun --settings knn.xml --set RADIUS=0.5 --layout --in 0=points.csv
    brixrun --settings knn.xml --set RADIUS=0.5 --in points.csv > neighbours.csv

The log goes to standard error, one line per message: "error: ",
"warning: " or "info: " and the text. By default it shows errors, warnings
and the actions' summary lines; --verbose adds the actions' step-by-step
lines (iterations, rounds) and brixrun's own; --quiet keeps errors only.

Exit status: 0 success; 1 the action reported an error; 2 bad usage, an
unreadable input or an unwritable output; 99 out of memory or a thread
that could not be started; 128 + the signal's number when stopped by a
signal (130 for Ctrl-C); 141, quietly, when the reader of a pipe closed
it (`| head`). A failed or stopped run leaves no output file and rolls
back its SQLite writes.
)");
    return text;
}
