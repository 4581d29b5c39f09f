#include "RunnerMain.h"

#include "ActionSettings.h"
#include "CsvTable.h"
#include "OutputFile.h"
#include "PluginLibrary.h"
#include "RunControl.h"
#include "RunnerLog.h"
#include "RunnerOptions.h"
#include "SqliteTable.h"

#include "host/ActionRun.h"
#include "host/HostVariables.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

const char* const pluginFileName = "libBrixomerCPluginAssignementSolver.so";

struct Pins {
    // Database files first: inputs and outputs hold queries on them and go
    // before them.
    std::map<QString, std::shared_ptr<SqliteFile>> databases;
    std::vector<std::pair<int, std::unique_ptr<TableInput>>> inputs;
    std::vector<std::pair<int, std::unique_ptr<TableOutput>>> outputs;
    std::vector<RowSink*> sinks; // by output pin

    std::shared_ptr<SqliteFile> database(const QString& path) {
        const QString key = QFileInfo(path).absoluteFilePath();
        auto& file = databases[key];
        if (!file) file = std::make_shared<SqliteFile>(path);
        return file;
    }

    void discardAll() {
        for (auto& output : outputs) output.second->discard();
        inputs.clear();
        for (auto& database : databases) database.second->rollback();
    }
};

QString pinText(int pin, const TableLocation& where, bool isInput) {
    if (where.kind == TableLocation::Csv && where.path == QLatin1String("-"))
        return QStringLiteral("pin %1 (standard %2)").arg(pin).arg(QLatin1String(isInput ? "input" : "output"));
    return QStringLiteral("pin %1 (%2)").arg(pin).arg(where.describe());
}

// Same place: the same file, or the same table of the same database.
bool samePlace(const TableLocation& a, const TableLocation& b) {
    if (a.kind != b.kind) return false;
    if (a.path == QLatin1String("-") || b.path == QLatin1String("-")) return a.path == b.path;
    if (QFileInfo(a.path).absoluteFilePath() != QFileInfo(b.path).absoluteFilePath()) return false;
    return a.kind == TableLocation::Csv || a.table.compare(b.table, Qt::CaseInsensitive) == 0;
}

bool checkPins(const RunnerOptions& options, const ActionItem& action, const QString& type, QString* error) {
    const int nPins = action.inputPinCount;
    for (const auto& [pin, where] : options.inputs) {
        if (pin >= nPins) {
            *error = QStringLiteral("--in %1: the %2 has %3 input pin(s), 0 to %4")
                         .arg(pin)
                         .arg(type)
                         .arg(nPins)
                         .arg(nPins - 1);
            return false;
        }
    }
    if (!options.layoutOnly) {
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
    int stdinUsers = 0;
    for (const auto& [pin, where] : options.inputs)
        stdinUsers += where.kind == TableLocation::Csv && where.path == QLatin1String("-");
    if (stdinUsers > 1) {
        *error = QStringLiteral("standard input can feed only one input pin");
        return false;
    }
    for (auto a = options.outputs.begin(); a != options.outputs.end(); ++a) {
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
            // A CSV file is replaced only after the run, so it may be both;
            // an SQLite table cannot be replaced while it is being read.
            if (where.kind == TableLocation::Sqlite && samePlace(where, a->second)) {
                *error = QStringLiteral("input pin %1 and output pin %2 are the same %3")
                             .arg(pin)
                             .arg(a->first)
                             .arg(where.describe());
                return false;
            }
        }
    }
    return true;
}

bool openPins(const RunnerOptions& options, ActionItem& action, Pins& pins, QString* error) {
    std::map<int, TableLocation> outputs = options.outputs;
    if (options.layoutOnly)
        outputs.clear();
    else if (!outputs.count(0))
        outputs[0] = TableLocation{TableLocation::Csv, QStringLiteral("-"), QString()};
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
        if (pins.sinks.size() <= std::size_t(pin)) pins.sinks.resize(std::size_t(pin) + 1, nullptr);
        pins.sinks[std::size_t(pin)] = output.get();
        pins.outputs.emplace_back(pin, std::move(output));
    }
    for (const auto& [pin, where] : options.inputs) {
        std::unique_ptr<TableInput> input;
        if (where.kind == TableLocation::Sqlite)
            input = std::make_unique<SqliteInput>(pins.database(where.path), where.table);
        else
            input = std::make_unique<CsvInput>(where.path);
        logDetail(QStringLiteral("reading input %1").arg(pinText(pin, where, true)));
        if (!input->open(error)) return false;
        action.attachInputPin(pin, input.get());
        pins.inputs.emplace_back(pin, std::move(input));
    }
    return true;
}

// After a finished run: SQLite tables complete and committed first, then the
// CSV files renamed into place.
bool finishPins(ActionItem& action, Pins& pins, QString* error) {
    const auto layoutOf = [&](int pin) -> const OneRow* {
        return pin < action.outputPinCount() ? action.getOutputRowForOutputPin(pin) : nullptr;
    };
    for (auto& [pin, output] : pins.outputs)
        if (dynamic_cast<SqliteOutput*>(output.get()) && !output->finish(layoutOf(pin), error)) return false;
    pins.inputs.clear();
    for (auto& database : pins.databases)
        if (!database.second->commit(error)) return false;
    for (auto& [pin, output] : pins.outputs)
        if (dynamic_cast<CsvOutput*>(output.get()) && !output->finish(layoutOf(pin), error)) return false;
    return true;
}

bool printLayout(ActionItem& action, const QString& type, QString* error) {
    OutputFile out;
    if (!out.open(QStringLiteral("-"), error)) return false;
    std::string text = "pin,position,name,metaType,kind\n";
    int nDeclared = 0;
    for (int pin = 0; pin < action.outputPinCount(); ++pin) {
        const OneRow& row = *action.getOutputRowForOutputPin(pin);
        for (int i = 0; i < row.getNumberOfColumns(); ++i) {
            const int metaType = row.getMetaType(i).type;
            const QByteArray name = row.getColName(i).toUtf8();
            text += std::to_string(pin) + ',' + std::to_string(i) + ',';
            appendCsvField(text, std::string_view(name.constData(), std::size_t(name.size())), false);
            text += ',' + std::to_string(metaType) + ',';
            text += metaType == MetaInfo::Double ? "double"
                    : metaType == MetaInfo::Key  ? "key"
                    : metaType                   ? "other"
                                                 : "text";
            text += '\n';
            ++nDeclared;
        }
    }
    if (nDeclared == 0) logWarning(QStringLiteral("the %1 declared no output columns (is its input empty?)").arg(type));
    out.write(text);
    return out.commit(error);
}

QString signalName(int number) {
    if (number == SIGINT) return QStringLiteral("SIGINT (Ctrl-C)");
    if (number == SIGTERM) return QStringLiteral("SIGTERM");
    return QStringLiteral("signal %1").arg(number);
}

} // namespace

int brixrunMain(const QStringList& arguments) {
    RunnerOptions options;
    QString error;
    if (!parseRunnerOptions(arguments, &options, &error)) {
        std::fprintf(stderr, "error: %s\nTry 'brixrun --help'.\n", error.toUtf8().constData());
        return exitBadInput;
    }
    if (options.help) {
        std::fputs(runnerHelpText().toUtf8().constData(), stdout);
        return exitSuccess;
    }
    installRunnerLog(options.quiet ? Verbosity::Quiet : options.verbose ? Verbosity::Verbose : Verbosity::Normal);
    // From here on a signal only asks to stop: a read that waits on a pipe
    // returns, and the files begun are removed on the way out.
    installStopSignals();
    for (const auto& variable : options.hostVariables) setHostVariable(variable.first, variable.second);

    const QString pluginPath = options.pluginPath.isEmpty() ? QCoreApplication::applicationDirPath() +
                                                                  QLatin1Char('/') + QLatin1String(pluginFileName)
                                                            : options.pluginPath;
    if (options.version) {
        std::printf("brixrun %s (Qt %s)\n", QCoreApplication::applicationVersion().toUtf8().constData(), qVersion());
    }
    PluginLibrary library;
    if (!library.load(pluginPath, &error)) {
        if (options.version) {
            std::printf("plug-in: %s\n", error.toUtf8().constData());
            return exitSuccess;
        }
        logError(error);
        return exitBadInput;
    }
    logDetail(QStringLiteral("plug-in %1, version %2, actions: %3")
                  .arg(pluginPath)
                  .arg(library.plugin()->pluginVersion())
                  .arg(library.actionTypes().join(QLatin1String(", "))));
    if (options.version) {
        std::printf("plug-in %s version %g\n", pluginPath.toUtf8().constData(), library.plugin()->pluginVersion());
        return exitSuccess;
    }
    if (options.listActions) {
        for (int i = 0; i < library.actionTypes().size(); ++i)
            std::printf("%d %s\n", i, library.actionTypes()[i].toUtf8().constData());
        return exitSuccess;
    }

    GlobalParameters parameters;
    std::unique_ptr<ActionItem> action = buildAction(library, options, &parameters, &error);
    if (!action) {
        logError(error);
        return exitBadInput;
    }
    const QString type = action->getTypeName();

    if (!options.saveSettings.isEmpty()) {
        OutputFile file;
        const QByteArray text = savedSettings(*action).toUtf8();
        if (!file.open(options.saveSettings, &error)) {
            logError(QStringLiteral("--save-settings: %1").arg(error));
            return exitBadInput;
        }
        file.write(std::string_view(text.constData(), std::size_t(text.size())));
        if (!file.commit(&error)) {
            logError(QStringLiteral("--save-settings: %1").arg(error));
            return exitBadInput;
        }
        logDetail(QStringLiteral("saved the %1's settings to %2").arg(type, options.saveSettings));
        if (options.inputs.empty()) return exitSuccess;
    }

    if (!checkPins(options, *action, type, &error)) {
        logError(error);
        return exitBadInput;
    }
    Pins pins;
    const bool opened = openPins(options, *action, pins, &error);
    if (const int number = stopSignal()) {
        logError(QStringLiteral("stopped by %1 before the run; nothing was written").arg(signalName(number)));
        pins.discardAll();
        return exitSignalBase + number;
    }
    if (!opened) {
        logError(error);
        pins.discardAll();
        return exitBadInput;
    }
    for (int pin = 0; pin < action->inputPinCount; ++pin) {
        bool whole = false;
        action->fullTableRequiredToComputeMetas(pin, whole);
        if (whole && options.layoutOnly)
            logDetail(
                QStringLiteral("the %1's output columns need the whole table of input pin %2").arg(type).arg(pin));
    }

    setProgressText([&pins] {
        long long read = 0, written = 0;
        for (const auto& input : pins.inputs) read += input.second->rowsRead();
        for (const auto& output : pins.outputs) written += output.second->rowsWritten();
        return QStringLiteral("brixrun: %1 rows read, %2 rows written").arg(read).arg(written);
    });
    setRunningAction(action.get());
    logDetail(QStringLiteral("running the %1").arg(type));
    QElapsedTimer clock;
    clock.start();
    RunOptions runOptions;
    runOptions.mustComputeFull = !options.layoutOnly;
    runOptions.afterCall = [&action] {
        tickProgress();
        // A stop asked for before the run began, when the run state was
        // still to be reset, is passed on here.
        if (stopRequested()) action->runStatus.store(stoppedRunStatus);
    };
    const RunOutcome outcome = runAction(*action, pins.sinks, runOptions);
    setRunningAction(nullptr);
    endProgress();

    QString inputFailure, outputFailure;
    for (const auto& input : pins.inputs)
        if (input.second->failed() && inputFailure.isEmpty()) inputFailure = input.second->failureText();
    for (const auto& output : pins.outputs)
        if (output.second->failed() && outputFailure.isEmpty()) outputFailure = output.second->failureText();

    int status = exitSuccess;
    if (const int number = stopSignal()) {
        logError(QStringLiteral("the %1 was stopped by %2; nothing was written").arg(type, signalName(number)));
        status = exitSignalBase + number;
    } else if (!inputFailure.isEmpty()) {
        logError(inputFailure + QLatin1String("; nothing was written"));
        status = exitBadInput;
    } else if (outcome == RunOutcome::SinkFailed || !outputFailure.isEmpty()) {
        logError(outputFailure + QLatin1String("; nothing was written"));
        status = exitBadInput;
    } else if (outcome == RunOutcome::Refused || outcome == RunOutcome::Failed || action->hasError) {
        logError(QStringLiteral("the %1 reported an error; nothing was written").arg(type));
        status = exitActionFailed;
    } else if (outcome == RunOutcome::Stopped) {
        logError(QStringLiteral("the %1 stopped before it finished; nothing was written").arg(type));
        status = exitActionFailed;
    }

    QStringList summary;
    for (const auto& [pin, input] : pins.inputs)
        summary << QStringLiteral("input pin %1: %2 rows").arg(pin).arg(input->rowsRead());
    if (status == exitSuccess) {
        const bool finished =
            options.layoutOnly ? printLayout(*action, type, &error) : finishPins(*action, pins, &error);
        if (!finished) {
            logError(error + QLatin1String("; the run's results are not all written"));
            status = exitBadInput;
        }
    }
    if (status != exitSuccess) pins.discardAll();
    if (status == exitSuccess) {
        for (const QString& line : summary) logDetail(line);
        for (const auto& [pin, output] : pins.outputs)
            logDetail(QStringLiteral("output pin %1: %2 rows").arg(pin).arg(output->rowsWritten()));
        logDetail(QStringLiteral("the %1 finished in %2 s").arg(type).arg(double(clock.elapsed()) / 1000.0));
    }
    action.reset();
    return status;
}
