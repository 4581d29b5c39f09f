/*
 * Decides whether the tables and files named for a run can be used together, then opens them,
 * wires them to the action and completes or drops them. checkPins comes first and only looks files
 * up, so a refused run has changed nothing. openPins then fills a Pins object, which owns the
 * inputs and outputs and lets tables of one database share one SqliteFile. At the end finishPins
 * makes the results permanent, or discardAll drops them. Failures travel back as false with the
 * message in *error, and errorNote can add a hint to a message while the inputs are still open.
 */
#include "RunPins.h"

#include "CsvTable.h"
#include "OutputFile.h"
#include "RunControl.h"
#include "RunnerLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes no direction: "-" is standard input for an input pin and standard output for an output
// pin. An SQLite location is a file even if its path is "-".
bool isStandardStream(const TableLocation& where) {
    return where.kind == TableLocation::Csv && where.path == QLatin1String("-");
}

// One file on the disk: by device and inode when it exists, else by the
// absolute path with its folder resolved (links and "./" spellings
// included).
struct FileIdentity {
    // Selects the fields that count: device and inode when true, path when false.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    // Stays empty when the identity comes from a descriptor that is not a regular file.
    QString path;

    FileIdentity() = default;
    // An open descriptor's file, when it is a regular file.
    static FileIdentity ofDescriptor(int fd) {
        // A pipe or a terminal leaves exists false and path empty. Two such identities compare
        // equal, so look at exists before trusting a match that involves a descriptor.
        FileIdentity identity;
        struct stat info;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            identity.exists = true;
            identity.device = info.st_dev;
            identity.inode = info.st_ino;
        }
        return identity;
    }
    explicit FileIdentity(const QString& name) {
        struct stat info;
        // stat follows links, so a link and its target get the same device and inode.
        if (::stat(QFile::encodeName(name).constData(), &info) == 0) {
            exists = true;
            device = info.st_dev;
            inode = info.st_ino;
            return;
        }
        const QFileInfo file(name);
        // canonicalFilePath gives an empty string when the folder does not exist, and the absolute
        // path then stands in unresolved. With /data as the working directory, "out.csv" and
        // "./out.csv" both become "/data/out.csv" before either exists.
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        path = (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
    }
    bool operator==(const FileIdentity& other) const {
        // A file that exists never equals one that does not, so the two kinds of key are not
        // mixed.
        if (exists != other.exists) return false;
        return exists ? device == other.device && inode == other.inode : path == other.path;
    }
};

// Looks both names up on the disk at each call, so the answer holds for that moment. Two hard
// links to one file count as the same file.
bool sameFile(const QString& a, const QString& b) {
    return FileIdentity(a) == FileIdentity(b);
}

// Same place: the same file, or the same table of the same database.
bool samePlace(const TableLocation& a, const TableLocation& b) {
    // Has to come before sameFile, which would look "-" up as a file name. A stream and a named
    // file are different places here even if the stream is redirected to that file;
    // checkNothingReadIsReplaced compares those by descriptor.
    if (isStandardStream(a) || isStandardStream(b)) return isStandardStream(a) && isStandardStream(b);
    if (!sameFile(a.path, b.path)) return false;
    if (a.kind != b.kind) return true; // one file read as two kinds is still one file
    // For CSV the file is the whole place. SQLite ignores the case of table names, so "Sales" and
    // "sales" in one database are one table.
    return a.kind == TableLocation::Csv || a.table.compare(b.table, Qt::CaseInsensitive) == 0;
}

bool checkPinNumbers(const RunnerOptions& options, const ActionItem& action, const QString& type, QString* error) {
    const int nPins = action.inputPinCount;
    for (const auto& [pin, where] : options.inputs) {
        // Pins count from 0: with 2 input pins, --in 2 is refused and the message gives the range
        // 0 to 1.
        if (pin >= nPins) {
            *error = nPins == 1 ? QStringLiteral("--in %1: the %2 has 1 input pin (pin 0)").arg(pin).arg(type)
                                : QStringLiteral("--in %1: the %2 has %3 input pins, 0 to %4")
                                      .arg(pin)
                                      .arg(type)
                                      .arg(nPins)
                                      .arg(nPins - 1);
            return false;
        }
    }
    for (const auto& [pin, where] : options.outputs) {
        if (pin >= actionOutputPins) {
            *error = QStringLiteral("--out %1: the %2 has %3 output pin (pin 0); its table would be empty")
                         .arg(pin)
                         .arg(type)
                         .arg(actionOutputPins);
            return false;
        }
    }
    // --save-settings without --in runs nothing and needs no table.
    const bool saveOnly = !options.saveSettings.isEmpty() && options.inputs.empty();
    // Giving even one --in makes a --save-settings call a real run again, and then each input pin
    // needs its table.
    if (!options.layoutOnly && !saveOnly) {
        // Counting upwards reports the lowest pin that has no table.
        for (int pin = 0; pin < nPins; ++pin) {
            if (!options.inputs.count(pin)) {
                *error = QStringLiteral("no table for input pin %1 of the %2: give --in %1=TABLE (--in %1=- for "
                                        "standard input)")
                             .arg(pin)
                             .arg(type);
                return false;
            }
        }
    }
    return true;
}

// Two pins on one place, or an output that would replace an input (an
// SQLite table cannot be replaced while it is read; a CSV file replaced by
// the run's result would lose the input for good if the run went wrong in a
// way the runner cannot see).
bool checkPinPlaces(const RunnerOptions& options, QString* error) {
    int stdinUsers = 0;
    // Each test adds 0 or 1. A stream can be read through once, so a second pin on it would not
    // get the whole table.
    for (const auto& [pin, where] : options.inputs) stdinUsers += isStandardStream(where);
    if (stdinUsers > 1) {
        *error = QStringLiteral("standard input can feed only one input pin");
        return false;
    }
    for (auto a = options.outputs.begin(); a != options.outputs.end(); ++a) {
        // Starting after a meets each pair once and never compares a pin with itself: outputs 0, 1
        // and 2 give 0-1, 0-2 and 1-2.
        for (auto b = std::next(a); b != options.outputs.end(); ++b) {
            if (samePlace(a->second, b->second)) {
                *error = QStringLiteral("output pins %1 and %2 would write the same %3")
                             .arg(a->first)
                             .arg(b->first)
                             .arg(a->second.describe());
                return false;
            }
        }
        for (const auto& [pin, where] : options.inputs) {
            // Two SQLite locations in one database clash only on the same table: reading t1 and
            // writing t2 passes, reading t1 and writing T1 does not.
            const bool sameTable = samePlace(where, a->second);
            // Another table of the database an input reads is fine.
            const bool fileReplaced = !isStandardStream(where) && !isStandardStream(a->second) &&
                                      (where.kind == TableLocation::Csv || a->second.kind == TableLocation::Csv) &&
                                      sameFile(where.path, a->second.path);
            if (sameTable || fileReplaced) {
                *error = QStringLiteral("output %1 would replace input %2: write the output to another file")
                             .arg(pinText(a->first, a->second, false), pinText(pin, where, true));
                return false;
            }
        }
    }
    return true;
}

// The files beside the tables (--save-settings, --summary) must not
// overwrite a table or each other.
bool checkSideFilePlaces(const RunnerOptions& options, QString* error) {
    const std::vector<std::pair<QString, QString>> files{{QStringLiteral("--save-settings"), options.saveSettings},
                                                         {QStringLiteral("--summary"), options.summary},
                                                         {QStringLiteral("--report"), options.report}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        const QString& option = files[i].first;
        const QString& path = files[i].second;
        // An empty path is an option that was not given, and "-" is not to be looked up as a file
        // name.
        if (path.isEmpty() || path == QLatin1String("-")) continue;
        // Returns true on a clash, with *error already set. It compares whole files and ignores
        // table names, because a side file would replace the complete database and not one table
        // in it.
        const auto clash = [&](const std::map<int, TableLocation>& pins, bool isInput) {
            for (const auto& [pin, where] : pins) {
                if (isStandardStream(where) || !sameFile(path, where.path)) continue;
                *error = QStringLiteral("%1 %2 is the file of %3 %4: the %5 would overwrite it")
                             .arg(option, path, QLatin1String(isInput ? "input" : "output"),
                                  pinText(pin, where, isInput),
                                  QLatin1String(option == QLatin1String("--summary")  ? "summary"
                                                : option == QLatin1String("--report") ? "report"
                                                                                      : "settings"));
                return true;
            }
            return false;
        };
        if (clash(options.inputs, true) || clash(options.outputs, false)) return false;
        // Looking back only at earlier entries tests each pair once: the third option is compared
        // with the first two.
        for (std::size_t j = 0; j < i; ++j) {
            const auto& [otherOption, otherPath] = files[j];
            if (otherPath.isEmpty() || otherPath == QLatin1String("-") || !sameFile(path, otherPath)) continue;
            *error = QStringLiteral("%1 and %2 would write the same file %3").arg(otherOption, option, path);
            return false;
        }
    }
    return true;
}

// The files an output would write, and those the run reads or runs, each
// with the words that name it in a message. Only files that exist can be
// read; standard input and output count when redirected from or to a file.
struct NamedFile {
    QString what;
    FileIdentity identity;
    bool database = false; // another table of a database read is another place
};

// Collects what is read and what is written, then compares each pair. This reaches what the checks
// on pin names cannot see: redirected standard streams, the settings file and the program's own
// files.
bool checkNothingReadIsReplaced(const RunnerOptions& options, const QList<QPair<QString, QString>>& programFiles,
                                QString* error) {
    std::vector<NamedFile> read;
    for (const auto& [pin, where] : options.inputs) {
        // The descriptor leads to the file behind a redirection. With a.csv as standard input and
        // --out 0=a.csv, both sides get the same device and inode, and the run is refused before
        // it replaces its own input.
        if (isStandardStream(where))
            read.push_back({QStringLiteral("input pin %1 (standard input, redirected from that file)").arg(pin),
                            FileIdentity::ofDescriptor(STDIN_FILENO)});
        else
            read.push_back({QStringLiteral("input %1").arg(pinText(pin, where, true)), FileIdentity(where.path),
                            where.kind == TableLocation::Sqlite});
    }
    if (!options.settingsFile.isEmpty())
        read.push_back({QStringLiteral("the settings file %1").arg(options.settingsFile),
                        FileIdentity(options.settingsFile)});
    for (const auto& [what, path] : programFiles)
        if (!path.isEmpty()) read.push_back({QStringLiteral("%1 %2").arg(what, path), FileIdentity(path)});

    std::vector<NamedFile> written;
    // For "-" the identity is that of the file standard output is redirected to. On a pipe or a
    // terminal it does not exist, and the loop at the end passes over it.
    const auto addWritten = [&](const QString& what, const QString& path, bool database = false) {
        written.push_back(
            {what, path == QLatin1String("-") ? FileIdentity::ofDescriptor(STDOUT_FILENO) : FileIdentity(path),
             database});
    };
    // Remembers that a pin was given standard output explicitly, so that the implied use below
    // does not list it again.
    bool stdoutTaken = false;
    for (const auto& [pin, where] : options.outputs) {
        addWritten(isStandardStream(where) ? QStringLiteral("output pin %1 (standard output, redirected to a file)").arg(pin)
                                           : QStringLiteral("output %1").arg(pinText(pin, where, false)),
                   where.path, where.kind == TableLocation::Sqlite);
        stdoutTaken |= isStandardStream(where);
    }
    // Mirrors the default in openPins, which sends pin 0 to standard output when no --out 0 is
    // given. Without this entry, redirecting standard output to an input's file would go
    // unnoticed. Keep the two in step.
    if (!options.layoutOnly && !options.outputs.count(0) && !options.inputs.empty() && !stdoutTaken)
        addWritten(QStringLiteral("output pin 0 (standard output, redirected to a file)"), QStringLiteral("-"));
    if (!options.saveSettings.isEmpty())
        addWritten(QStringLiteral("--save-settings %1").arg(options.saveSettings), options.saveSettings);
    // "-" is standard error there: never a file of the run.
    if (!options.summary.isEmpty() && options.summary != QLatin1String("-"))
        addWritten(QStringLiteral("--summary %1").arg(options.summary), options.summary);
    if (!options.summary.isEmpty() && options.summary != QLatin1String("-"))
        addWritten(QStringLiteral("--summary %1").arg(options.summary), options.summary);
    if (!options.report.isEmpty())
        addWritten(QStringLiteral("--report %1").arg(options.report), options.report);

    for (const NamedFile& out : written) {
        // A file that does not exist yet cannot be one the run reads.
        if (!out.identity.exists) continue;
        for (const NamedFile& in : read) {
            // Two tables of one database may be read and written in the same run. The case of the
            // same table is already refused by checkPinPlaces, which checkPins runs earlier.
            if (!(out.identity == in.identity) || (out.database && in.database)) continue;
            *error = QStringLiteral("%1 would replace %2: write it to another file").arg(out.what, in.what);
            return false;
        }
    }
    return true;
}

} // namespace

// isInput matters only for a stream, where the location alone does not tell the direction: pin 0
// on "-" becomes "pin 0 (standard input)" or "pin 0 (standard output)".
QString pinText(int pin, const TableLocation& where, bool isInput) {
    if (isStandardStream(where))
        return QStringLiteral("pin %1 (standard %2)").arg(pin).arg(QLatin1String(isInput ? "input" : "output"));
    return QStringLiteral("pin %1 (%2)").arg(pin).arg(where.describe());
}

// Hands out one shared SqliteFile per database, so its inputs and outputs work on the same
// connection and finishPins commits them together. The key is the absolute path: from /data,
// "r.db" and "/data/r.db" find the same entry.
std::shared_ptr<SqliteFile> Pins::database(const QString& path) {
    const QString key = QFileInfo(path).absoluteFilePath();
    // The reference points into the map, where operator[] has put an empty pointer on first use,
    // so the assignment below also stores the new file for later calls.
    auto& file = databases[key];
    if (!file) file = std::make_shared<SqliteFile>(path);
    return file;
}

// The inputs are destroyed before the rollback, so none is still reading through a connection
// whose changes are undone. The action was handed raw pointers to them and must have finished
// reading. The output objects stay alive, which keeps the pointers in sinks valid.
void Pins::discardAll() {
    for (auto& output : outputs) output.second->discard();
    inputs.clear();
    for (auto& database : databases) database.second->rollback();
}

bool Pins::writesStandardOutput() const {
    for (const auto& [pin, output] : outputs)
        if (const auto* csv = dynamic_cast<const CsvOutput*>(output.get()); csv && csv->isStandardOutput()) return true;
    return false;
}

// Finds the input that handed out a row last, by the highest lastHandOut: with 41 on pin 0 and 57
// on pin 1, the place comes from pin 1. On equal values the earlier entry stays. The result is
// empty without inputs, which is also the case after finishPins or discardAll has cleared them.
QString Pins::rowBeingRead() const {
    const TableInput* latest = nullptr;
    for (const auto& [pin, input] : inputs)
        if (!latest || input->lastHandOut() > latest->lastHandOut()) latest = input.get();
    return latest ? latest->lastRowPlace() : QString();
}

namespace {

// The number of single-character edits (insert, delete, replace) from a to
// b, ignoring case.
int editDistance(const QString& a, const QString& b) {
    const QString x = a.toCaseFolded(), y = b.toCaseFolded();
    // One row of the usual distance table is enough. After i characters of x, row[j] is the
    // distance from those to the first j characters of y. It starts at i = 0, where reaching j
    // characters takes j inserts. The extra element keeps the row non-empty when y is empty.
    std::vector<int> row(std::size_t(y.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // Holds the previous row's value at j - 1, which the loop has overwritten by the time it
        // is needed.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[std::size_t(j)];
            // The three choices are deleting from x, inserting from y, and keeping or replacing a
            // character. From "ab" to "b" the row goes from 0,1 to 1,1 to 2,1, so the distance is
            // 1: delete the "a".
            row[std::size_t(j)] =
                std::min({above + 1, row[std::size_t(j - 1)] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// The column a case or spelling slip most likely meant: the closest name
// within two edits (one for short names), when only one is that close.
QString closestColumn(const QString& name, const QStringList& columns) {
    // Two swapped letters cost two edits, so "prcie" still finds "price", while a name of up to
    // four characters such as "qty" gets one edit, as two would match too many unrelated names.
    const int allowed = name.size() <= 4 ? 1 : 2;
    QString best;
    // Starts one past the limit, so a column has to be within the limit to become best.
    int bestDistance = allowed + 1;
    bool tie = false;
    for (const QString& column : columns) {
        const int distance = editDistance(name, column);
        if (distance < bestDistance) {
            best = column;
            bestDistance = distance;
            // A closer column makes earlier ties irrelevant. For "late", the columns "rate" and
            // "date" are both one edit away and nothing is suggested, unless a column "late" in
            // another case follows with distance 0.
            tie = false;
        } else if (distance == bestDistance) {
            tie = true;
        }
    }
    return bestDistance <= allowed && !tie ? best : QString();
}

} // namespace

// Returns text to append to an error message, or an empty string. It needs the inputs still open,
// because both the column names and the row's place come from them.
QString Pins::errorNote(const QString& text) const {
    // Recognises the error by its wording, so a change to that message must be repeated here. The
    // greedy group runs to the last "' on pin", which lets a column name contain quotes itself.
    static const QRegularExpression missing(QStringLiteral("cannot find column '(.*)' on pin ([0-9]+)"));
    const QRegularExpressionMatch match = missing.match(text);
    if (match.hasMatch()) {
        // About the table's header, not about the row it was read from.
        const int pin = match.captured(2).toInt();
        for (const auto& [inputPin, input] : inputs) {
            if (inputPin != pin) continue;
            const QString near = closestColumn(match.captured(1), input->columnNames());
            if (!near.isEmpty()) return QStringLiteral("; did you mean '%1'?").arg(near);
        }
        return QString();
    }
    const QString place = rowBeingRead();
    return place.isEmpty() ? QString() : QStringLiteral(" (while reading %1)").arg(place);
}

// Stops at the first failing check, whose message is the one reported. The order matters: the last
// check leaves clashes between tables of one database to checkPinPlaces.
bool checkPins(const RunnerOptions& options, const ActionItem& action, const QString& type,
               const QList<QPair<QString, QString>>& programFiles, QString* error) {
    return checkPinNumbers(options, action, type, error) && checkPinPlaces(options, error) &&
           checkSideFilePlaces(options, error) && checkNothingReadIsReplaced(options, programFiles, error);
}

// On failure, what was opened so far stays in pins, where discardAll can reach it.
bool openPins(const RunnerOptions& options, ActionItem& action, Pins& pins, QString* error) {
    // A copy, because pin 0 gets standard output when it was not given, and a layout-only call
    // drops the outputs altogether while still opening its inputs.
    std::map<int, TableLocation> outputs = options.outputs;
    if (options.layoutOnly)
        outputs.clear();
    else if (!outputs.count(0))
        outputs[0] = TableLocation{TableLocation::Csv, QStringLiteral("-"), QString()};
    // Inputs may share these databases, so each one that will be written is told before any table
    // in it is opened.
    for (const auto& [pin, where] : outputs)
        if (where.kind == TableLocation::Sqlite) pins.database(where.path)->needWrite();

    // Outputs first: an SQLite output drops its old table before any input
    // starts reading on the same connection.
    for (const auto& [pin, where] : outputs) {
        std::unique_ptr<TableOutput> output;
        if (where.kind == TableLocation::Sqlite)
            output = std::make_unique<SqliteOutput>(pins.database(where.path), where.table);
        else
            output = std::make_unique<CsvOutput>(where.path);
        QString why;
        if (!output->open(&why)) {
            *error = QStringLiteral("output %1: %2").arg(pinText(pin, where, false), why);
            return false;
        }
        // sinks is indexed by pin number, with null where a pin has no output: outputs on pins 0
        // and 2 give three entries with null in the middle.
        if (pins.sinks.size() <= std::size_t(pin)) pins.sinks.resize(std::size_t(pin) + 1, nullptr);
        // Take the raw pointer before the move below empties the unique_ptr. The object itself
        // does not move, so the pointer stays valid as long as pins.outputs owns it.
        pins.sinks[std::size_t(pin)] = output.get();
        pins.outputs.emplace_back(pin, std::move(output));
    }
    for (const auto& [pin, where] : options.inputs) {
        std::unique_ptr<TableInput> input;
        if (where.kind == TableLocation::Sqlite)
            input = std::make_unique<SqliteInput>(pins.database(where.path), where.table);
        else
            input = std::make_unique<CsvInput>(where.path, options.maxLineBytes);
        logDetail(QStringLiteral("reading input %1").arg(pinText(pin, where, true)));
        if (!input->open(error)) return false;
        // The action gets a plain pointer and pins keeps the ownership, so pins.inputs must
        // outlive the action's reading.
        action.attachInputPin(pin, input.get());
        pins.inputs.emplace_back(pin, std::move(input));
    }
    return true;
}

// Completes the SQLite outputs inside their databases, closes the inputs, commits the databases
// and finishes the CSV outputs last. A database that fails to commit therefore stops the run
// before any CSV output is finished. Call it once the action has stopped reading.
bool finishPins(ActionItem& action, Pins& pins, QString* error) {
    // Gives null for a pin the action has no output row for, so finish has to cope with a missing
    // layout.
    const auto layoutOf = [&](int pin) -> const OneRow* {
        return pin < action.outputPinCount() ? action.getOutputRowForOutputPin(pin) : nullptr;
    };
    // A stop that comes while the outputs are completed still keeps every
    // file as it was: it is looked at before each commit.
    const auto stopped = [&] {
        if (!stopRequested()) return false;
        *error = QStringLiteral("stopped while the outputs were completed");
        return true;
    };
    for (auto& [pin, output] : pins.outputs)
        if (dynamic_cast<SqliteOutput*>(output.get()) && !output->finish(layoutOf(pin), error)) return false;
    // Inputs can read through the same connections, so their reads end before the commit. It also
    // closes CSV inputs before any CSV output is finished.
    pins.inputs.clear();
    // Covers each database opened for the run, including one that was only read. The stop test
    // comes first, so its own message is the one in *error.
    for (auto& database : pins.databases)
        if (stopped() || !database.second->commit(error)) return false;
    for (auto& [pin, output] : pins.outputs)
        if (dynamic_cast<CsvOutput*>(output.get()) && (stopped() || !output->finish(layoutOf(pin), error)))
            return false;
    return true;
}

// Writes one CSV line per declared column, numbering positions from 0 within each pin. The text is
// built completely before it is written. The action must already have declared its output rows.
bool printLayout(ActionItem& action, const QString& type, QString* error) {
    OutputFile out;
    if (!out.open(QStringLiteral("-"), error)) return false;
    std::string text = "pin,position,name,metaType,kind\n";
    int nDeclared = 0;
    for (int pin = 0; pin < action.outputPinCount(); ++pin) {
        const OneRow& row = *action.getOutputRowForOutputPin(pin);
        for (int i = 0; i < row.getNumberOfColumns(); ++i) {
            const int metaType = row.getMetaType(i).type;
            // Kept in a variable because the string_view below only points into these bytes.
            const QByteArray name = row.getColName(i).toUtf8();
            text += std::to_string(pin) + ',' + std::to_string(i) + ',';
            appendCsvField(text, std::string_view(name.constData(), std::size_t(name.size())), false);
            text += ',' + std::to_string(metaType) + ',';
            // A code of 0 means text, and a non-zero code that is neither Double nor Key is shown
            // as "other". The number stands beside the word, so such types can still be told
            // apart.
            text += metaType == MetaInfo::Double ? "double"
                    : metaType == MetaInfo::Key  ? "key"
                    : metaType                   ? "other"
                                                 : "text";
            text += '\n';
            ++nDeclared;
        }
    }
    // Having no columns is a warning and not a failure: the heading line is still written, and the
    // result depends on the commit alone.
    if (nDeclared == 0) logWarning(QStringLiteral("the %1 declared no output columns (is its input empty?)").arg(type));
    out.write(text);
    return out.commit(error);
}
