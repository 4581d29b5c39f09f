#include "RunnerMain.h"

#include "ActionSettings.h"
#include "CsvTable.h"
#include "OutputFile.h"
#include "PluginLibrary.h"
#include "RunControl.h"
#include "RunPins.h"
#include "RunnerLog.h"
#include "RunnerOptions.h"
#include "ReportPage.h"
#include "RunSummary.h"

#include "host/ActionRun.h"
#include "host/ConsoleCoreVersion.h"
#include "host/HostVariables.h"
#include "settings/ActionSettingsTables.h"
#include "settings/SettingsDescription.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QXmlStreamReader>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// --version: the program's version, then each library it runs with and the
// file it was loaded from (the plug-in's line follows once it is loaded).
void printLibraryVersions() {
    const auto line = [](const char* name, const char* version, const QString& file) {
        std::printf("%s %s %s\n", name, version, file.toUtf8().constData());
    };
    line("brixrun", QCoreApplication::applicationVersion().toUtf8().constData(),
         QCoreApplication::applicationFilePath());
    line("libBrixomerConsoleCore", consoleCoreVersion(),
         loadedFileOf(reinterpret_cast<const void*>(&consoleCoreVersion)));
    line("Qt", qVersion(), loadedFileOf(reinterpret_cast<const void*>(&qVersion)));
}

QString signalName(int number) {
    if (number == SIGINT) return QStringLiteral("SIGINT (Ctrl-C)");
    if (number == SIGTERM) return QStringLiteral("SIGTERM");
    if (number == SIGHUP) return QStringLiteral("SIGHUP");
    if (number == SIGQUIT) return QStringLiteral("SIGQUIT");
    if (number == SIGUSR1) return QStringLiteral("SIGUSR1");
    if (number == SIGUSR2) return QStringLiteral("SIGUSR2");
    if (number == SIGALRM) return QStringLiteral("SIGALRM");
    if (number == SIGXCPU) return QStringLiteral("SIGXCPU (the CPU-time limit)");
    if (number == SIGRTMIN) return QStringLiteral("SIGRTMIN");
    if (number > SIGRTMIN && number <= SIGRTMAX) return QStringLiteral("SIGRTMIN+%1").arg(number - SIGRTMIN);
    if (const char* abbreviation = sigabbrev_np(number)) return QStringLiteral("SIG%1").arg(QLatin1String(abbreviation));
    return QStringLiteral("signal %1").arg(number);
}

QString rowCount(long long n) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? "row" : "rows"));
}

// What a failed run leaves: nothing, unless rows had already gone out to
// standard output or a FIFO.
QString leftBehind(const Pins& pins) {
    for (const auto& output : pins.outputs) {
        const QString where = output.second->streamedTo();
        if (!where.isEmpty())
            return QStringLiteral("; the rows that had already gone to %1 stay there, no file was written").arg(where);
    }
    return QStringLiteral("; nothing was written");
}

// A pipe whose reader went away (`| head -1`) ends the run quietly, with
// the status a process killed by SIGPIPE has, as the other programs of a
// pipeline end: the reader has what it wanted.
std::optional<int> pipeClosedStatus(const Pins& pins) {
    for (const auto& output : pins.outputs) {
        if (!output.second->readerGone()) continue;
        logDetail(QStringLiteral("%1; the run ended there").arg(output.second->failureText()));
        return exitSignalBase + SIGPIPE;
    }
    return std::nullopt;
}

// The end of the phases before the run: an exit status, or nothing when the
// run goes on.
using Outcome = std::optional<int>;

// The command line, --help, the log and the stop signals.
Outcome startRun(const QStringList& arguments, RunnerOptions* options) {
    QString error;
    if (!parseRunnerOptions(arguments, options, &error)) {
        std::fprintf(stderr, "error: %s\nTry 'brixrun --help'.\n", error.toUtf8().constData());
        return exitBadInput;
    }
    if (options->help) {
        std::fputs(runnerHelpText().toUtf8().constData(), stdout);
        return exitSuccess;
    }
    // The settings tables are brixrun's own: describing one needs no plug-in.
    if (!options->describe.isEmpty()) {
        const ActionSettingsTable* table = settingsTableOf(options->describe);
        bool isIndex = false;
        const int index = options->describe.toInt(&isIndex);
        if (!table && isIndex && index >= 0 && index < int(actionSettingsTables().size()))
            table = &actionSettingsTables()[std::size_t(index)];
        if (!table) {
            QStringList types;
            for (const ActionSettingsTable& t : actionSettingsTables())
                types << QString::fromLatin1(t.action.data(), qsizetype(t.action.size()));
            std::fprintf(stderr, "error: --describe: unknown action '%s' (the actions: %s)\n",
                         options->describe.toUtf8().constData(), types.join(QLatin1String(", ")).toUtf8().constData());
            return exitBadInput;
        }
        std::fputs(describeSettings(*table).toUtf8().constData(), stdout);
        return exitSuccess;
    }
    installRunnerLog(options->quiet ? Verbosity::Quiet : options->verbose ? Verbosity::Verbose : Verbosity::Normal);
    // From here on a signal only asks to stop: a read that waits on a pipe
    // returns, and the files begun are removed on the way out.
    installStopSignals();
    for (const auto& variable : options->hostVariables) setHostVariable(variable.first, variable.second);
    return std::nullopt;
}

// The plug-in, and what only needs it: --version, --list-actions.
Outcome loadPlugin(const RunnerOptions& options, PluginLibrary* library) {
    QString pluginPath, error;
    const bool located = locatePlugin(options.pluginPath, &pluginPath, &error);
    if (options.version) printLibraryVersions();
    if (!located || !library->load(pluginPath, &error)) {
        if (options.version) {
            std::printf("plug-in: %s\n", error.toUtf8().constData());
            return exitSuccess;
        }
        logError(error);
        return exitBadInput;
    }
    logDetail(QStringLiteral("plug-in %1, version %2, actions: %3")
                  .arg(pluginPath)
                  .arg(library->plugin()->pluginVersion())
                  .arg(library->actionTypes().join(QLatin1String(", "))));
    if (options.version) {
        std::printf("plug-in %s version %g\n", pluginPath.toUtf8().constData(), library->plugin()->pluginVersion());
        return exitSuccess;
    }
    if (options.listActions) {
        for (int i = 0; i < library->actionTypes().size(); ++i)
            std::printf("%d %s\n", i, library->actionTypes()[i].toUtf8().constData());
        return exitSuccess;
    }
    return std::nullopt;
}

// --save-settings; without --in that is all there is to do.
Outcome saveSettings(const RunnerOptions& options, ActionItem& action, const QString& type) {
    if (options.saveSettings.isEmpty()) return std::nullopt;
    OutputFile file;
    const QByteArray text = savedSettings(action).toUtf8();
    QString error;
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
    return std::nullopt;
}

// Every action of the plug-in names its key column with primaryKey; an
// empty one would only show as a column '' that cannot be found.
bool checkPrimaryKey(ActionItem& action, const Pins& pins, QString* error) {
    QXmlStreamReader saved(savedSettings(action));
    while (!saved.atEnd() && !saved.isStartElement()) saved.readNext();
    const QString key = saved.attributes().value(QLatin1String("primaryKey")).toString();
    QStringList columns;
    for (const auto& [pin, input] : pins.inputs)
        if (pin == 0) columns = input->columnNames();
    // A key column the table lacks is the same slip as none: refused alike,
    // with the columns there are (a long header cut, with its count).
    const auto columnList = [&columns] {
        constexpr qsizetype shown = 20;
        QString text = columns.mid(0, shown).join(QLatin1String(", "));
        if (columns.size() > shown) text += QStringLiteral(" and %1 more").arg(columns.size() - shown);
        return text;
    };
    if (!key.isEmpty()) {
        if (columns.isEmpty() || columns.contains(key) || key.contains(QLatin1String("${"))) return true;
        *error = QStringLiteral("primaryKey '%1' is not a column of input pin 0 (its columns: %2)%3")
                     .arg(key, columnList(), pins.errorNote(QStringLiteral("cannot find column '%1' on pin 0").arg(key)));
        return false;
    }
    *error = QStringLiteral("primaryKey is not set: name the column that holds the rows' keys with --setting "
                            "primaryKey=COLUMN (or in the settings file)%1")
                 .arg(columns.isEmpty()
                          ? QString()
                          : QStringLiteral("; the columns of input pin 0: %1").arg(columnList()));
    return false;
}

// The pins opened, with the run's first refusals.
Outcome openRun(const RunnerOptions& options, ActionItem& action, const QString& type, Pins& pins) {
    QString error;
    const bool opened = openPins(options, action, pins, &error);
    if (const int number = stopSignal()) {
        logError(QStringLiteral("stopped by %1 before the run; nothing was written").arg(signalName(number)));
        pins.discardAll();
        return exitSignalBase + number;
    }
    if (!opened || !checkPrimaryKey(action, pins, &error)) {
        logError(error);
        pins.discardAll();
        return exitBadInput;
    }
    for (int pin = 0; pin < action.inputPinCount; ++pin) {
        bool whole = false;
        action.fullTableRequiredToComputeMetas(pin, whole);
        if (whole && options.layoutOnly)
            logDetail(
                QStringLiteral("the %1's output columns need the whole table of input pin %2").arg(type).arg(pin));
    }
    return std::nullopt;
}

// The action's compute calls, with the progress line and the place of the
// row being read for the action's errors.
RunOutcome computeRun(const RunnerOptions& options, ActionItem& action, Pins& pins, RunSummary& summary) {
    // On the terminal that shows the table the progress line would mix
    // with it.
    if (!(pins.writesStandardOutput() && ::isatty(STDOUT_FILENO) == 1) && !options.layoutOnly) {
        setProgressText([&pins, &summary] {
            long long read = 0, written = 0;
            for (const auto& input : pins.inputs) read += input.second->rowsRead();
            for (const auto& output : pins.outputs) written += output.second->rowsWritten();
            return QStringLiteral("brixrun: %1 - %2 read, %3 written")
                .arg(summary.phaseText(), rowCount(read), rowCount(written));
        });
    }
    summary.onProgress = redrawProgress;
    setRunObserver(action, &summary);
    setErrorContext([&pins](const QString& text) { return pins.errorNote(text); });
    setRunningAction(&action);
    RunOptions runOptions;
    runOptions.mustComputeFull = !options.layoutOnly;
    // brixrun ends right after a stop (brixrunMain leaves the action to the
    // end of the process too).
    runOptions.releaseWhenStopped = false;
    runOptions.afterCall = [&action] {
        tickProgress();
        // A stop asked for before the run began, when the run state was
        // still to be reset, is passed on here.
        if (stopRequested()) action.runStatus.store(RunStatus::Stopped);
    };
    const RunOutcome outcome = runAction(action, pins.sinks, runOptions);
    setRunObserver(action, nullptr);
    summary.onProgress = nullptr;
    setRunningAction(nullptr);
    setErrorContext(nullptr);
    endProgress();
    return outcome;
}

// The exit status of a run that ended, with its error line.
int runStatus(RunOutcome outcome, const ActionItem& action, const QString& type, const Pins& pins) {
    QString inputFailure, outputFailure;
    if (!stopSignal())
        for (const auto& input : pins.inputs) input.second->checkUnchanged();
    for (const auto& input : pins.inputs)
        if (input.second->failed() && inputFailure.isEmpty()) inputFailure = input.second->failureText();
    for (const auto& output : pins.outputs)
        if (output.second->failed() && outputFailure.isEmpty()) outputFailure = output.second->failureText();

    const QString left = leftBehind(pins);
    if (const int number = stopSignal()) {
        logError(QStringLiteral("the %1 was stopped by %2%3").arg(type, signalName(number), left));
        return exitSignalBase + number;
    }
    if (const std::optional<int> closed = pipeClosedStatus(pins)) return *closed;
    if (!inputFailure.isEmpty()) {
        logError(inputFailure + left);
        return exitBadInput;
    }
    if (outcome == RunOutcome::SinkFailed || !outputFailure.isEmpty()) {
        logError(outputFailure + left);
        return exitBadInput;
    }
    if (outcome == RunOutcome::Refused || outcome == RunOutcome::Failed || action.hasError) {
        logError(QStringLiteral("the %1 reported an error%2").arg(type, left));
        return exitActionFailed;
    }
    if (outcome == RunOutcome::Stopped) {
        logError(QStringLiteral("the %1 stopped before it finished%2").arg(type, left));
        return exitActionFailed;
    }
    return exitSuccess;
}

// The outputs completed (or discarded), and the run's summary.
// The settings as the run used them: the attributes of the saved element,
// and its list of names.
void readSettingsUsed(ActionItem& action, RunFacts* facts) {
    QXmlStreamReader saved(savedSettings(action));
    while (!saved.atEnd() && !saved.isStartElement()) saved.readNext();
    for (const QXmlStreamAttribute& attribute : saved.attributes())
        if (attribute.name() != QLatin1String("version"))
            facts->settings.append({attribute.name().toString(), attribute.value().toString()});
    // <StringList><S>name</S>...</StringList>
    while (!saved.atEnd()) {
        saved.readNext();
        if (saved.isStartElement() && saved.name() == QLatin1String("S")) facts->list << saved.readElementText();
    }
}

// What the runner knows of the run, for --summary and --report.
RunFacts runFacts(ActionItem& action, const QString& type, const Pins& pins,
                  const std::vector<std::pair<int, long long>>& rowsIn, int status) {
    RunFacts facts;
    facts.action = type;
    readSettingsUsed(action, &facts);
    facts.rowsIn = rowsIn;
    for (const auto& [pin, output] : pins.outputs)
        facts.rowsOut.emplace_back(pin, status == exitSuccess ? output->rowsWritten() : 0);
    facts.status = status == exitSuccess       ? QStringLiteral("finished")
                   : status >= exitSignalBase ? QStringLiteral("stopped")
                                              : QStringLiteral("failed");
    facts.exitStatus = status;
    facts.warnings = loggedWarnings();
    facts.commandLine = QCoreApplication::arguments();
    return facts;
}

// One side file through a temporary file renamed into place.
bool writeSideFile(const QString& path, const QByteArray& text, QString* error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    file.write(std::string_view(text.constData(), std::size_t(text.size())));
    return file.commit(error);
}

// --summary (the JSON document, or on standard error) and --report (the
// page). Each failure is logged; false when one could not be written.
bool writeSideFiles(const RunnerOptions& options, ActionItem& action, const QString& type, const Pins& pins,
                    const std::vector<std::pair<int, long long>>& rowsIn, int status, RunSummary& summary) {
    if (options.summary.isEmpty() && options.report.isEmpty()) return true;
    const RunFacts facts = runFacts(action, type, pins, rowsIn, status);
    bool written = true;
    QString error;
    if (!options.summary.isEmpty()) {
        const QByteArray text = QJsonDocument(summary.document(facts)).toJson(QJsonDocument::Indented);
        if (options.summary == QLatin1String("-")) {
            std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
            std::fflush(stderr);
        } else if (!writeSideFile(options.summary, text, &error)) {
            logError(QStringLiteral("--summary: %1").arg(error));
            written = false;
        }
    }
    if (!options.report.isEmpty() && !writeSideFile(options.report, reportPage(facts, summary), &error)) {
        logError(QStringLiteral("--report: %1").arg(error));
        written = false;
    }
    return written;
}

int finishRun(const RunnerOptions& options, ActionItem& action, const QString& type, Pins& pins, int status,
              RunSummary& run) {
    QStringList summary;
    QStringList empty;
    std::vector<std::pair<int, long long>> rowsIn;
    for (const auto& [pin, input] : pins.inputs) {
        rowsIn.emplace_back(pin, input->rowsRead());
        summary << QStringLiteral("input pin %1: %2").arg(pin).arg(rowCount(input->rowsRead()));
        if (input->rowsRead() == 0) empty << QString::number(pin);
    }
    if (status == exitSuccess) {
        QString error;
        const bool finished = options.layoutOnly ? printLayout(action, type, &error) : finishPins(action, pins, &error);
        const std::optional<int> closed = finished ? std::nullopt : pipeClosedStatus(pins);
        if (closed) {
            status = *closed;
        } else if (!finished && stopSignal()) {
            // Rows are still being written to a pipe when the action is done:
            // those that went out stay there.
            const QString left = leftBehind(pins);
            const bool streamed = left != QLatin1String("; nothing was written");
            logError(QStringLiteral("the %1 was stopped by %2 while its outputs were completed%3")
                         .arg(type, signalName(stopSignal()),
                              streamed ? left : QStringLiteral("; an output not yet completed was not written")));
            status = exitSignalBase + stopSignal();
        } else if (!finished) {
            logError(error + QLatin1String("; the run's results are not all written"));
            status = exitBadInput;
        }
    }
    run.finish();
    const double seconds = run.totalSeconds();
    if (status != exitSuccess) {
        pins.discardAll();
        writeSideFiles(options, action, type, pins, rowsIn, status, run);
        return status;
    }
    for (const QString& line : summary) logDetail(line);
    for (const auto& [pin, output] : pins.outputs)
        logDetail(QStringLiteral("output pin %1: %2").arg(pin).arg(rowCount(output->rowsWritten())));
    if (!empty.isEmpty() && !options.layoutOnly)
        logWarning(QStringLiteral("input pin %1 has a header but no rows, so the output has no rows either")
                       .arg(empty.join(QLatin1String(", "))));
    logDetail(QStringLiteral("the %1 finished in %2 s").arg(type).arg(seconds));
    if (!writeSideFiles(options, action, type, pins, rowsIn, status, run)) status = exitBadInput;
    if (!options.layoutOnly) {
        const QString line = run.resultLine(type);
        if (!line.isEmpty()) logResult(line);
    }
    return status;
}

// The action of a stopped run, kept to the end of the process. Volatile:
// a store the program never reads back would otherwise be dropped, and a
// leak checker would then find the action unreachable.
ActionItem* volatile stoppedRunAction = nullptr;

} // namespace

int brixrunMain(const QStringList& arguments) {
    RunnerOptions options;
    if (const Outcome started = startRun(arguments, &options)) return *started;
    PluginLibrary library;
    if (const Outcome loaded = loadPlugin(options, &library)) return *loaded;

    GlobalParameters parameters;
    QString error;
    std::unique_ptr<ActionItem> action = buildAction(library, options, &parameters, &error);
    // A refused run says whether the settings it was to save were saved.
    const auto notSaved = [&options] {
        if (!options.saveSettings.isEmpty())
            logError(QStringLiteral("--save-settings: the settings were not saved to %1").arg(options.saveSettings));
    };
    if (!action) {
        logError(error);
        notSaved();
        return exitBadInput;
    }
    const QString type = action->getTypeName();
    // The pins are checked before anything is written, the saved settings
    // included.
    const QList<QPair<QString, QString>> programFiles = {
        {QStringLiteral("the brixrun program"), QCoreApplication::applicationFilePath()},
        {QStringLiteral("the plug-in"), library.path()},
        {QStringLiteral("the host library"), loadedFileOf(reinterpret_cast<const void*>(&consoleCoreVersion))},
        {QStringLiteral("the Qt library"), loadedFileOf(reinterpret_cast<const void*>(&qVersion))},
    };
    if (!checkPins(options, *action, type, programFiles, &error)) {
        logError(error);
        notSaved();
        return exitBadInput;
    }
    if (const Outcome saved = saveSettings(options, *action, type)) return *saved;
    const auto saved = [&options](int status) {
        if (status != exitSuccess && !options.saveSettings.isEmpty())
            logError(QStringLiteral("--save-settings: the settings were saved to %1 before the run, and are kept")
                         .arg(options.saveSettings));
        return status;
    };

    Pins pins;
    if (const Outcome opened = openRun(options, *action, type, pins)) return saved(*opened);
    logDetail(QStringLiteral("running the %1").arg(type));
    RunSummary summary;
    const RunOutcome outcome = computeRun(options, *action, pins, summary);
    const int status = finishRun(options, *action, type, pins, runStatus(outcome, *action, type, pins), summary);
    // A stopped run's memory (millions of row keys, each its own block) is
    // left to the end of the process, which takes it back at once: freeing
    // it piece by piece would hold the stop up by a good part of a second.
    // (Held here, the memory stays reachable: no leak checker reports it.)
    if (outcome == RunOutcome::Stopped)
        stoppedRunAction = action.release();
    else
        action.reset();
    return saved(status);
}
