#include "RunnerLog.h"

#include "host/MainUI.h"

#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

std::mutex outputMutex;
Verbosity shown = Verbosity::Normal;
bool progressOnTerminal = false;
bool progressDrawn = false;
std::function<QString()> progressText;
std::chrono::steady_clock::time_point lastDraw;
std::atomic<unsigned> ticks{0};
std::mutex contextMutex;
std::function<QString(const QString&)> errorContext;
std::mutex warningsMutex;
// The run's warnings for the summary: the first keptWarnings of them, and a
// count of the rest, so that a table warned about on every row (or a
// process that runs many tables, as the fuzz targets do) keeps bounded
// memory.
constexpr int keptWarnings = 1000;
QStringList warnings;
long long warningsLeftOut = 0;

// A control character (other than a tab) that a message quotes from an
// input, a cell or a file name, is shown as \xNN: written as it stands it
// would be obeyed by the terminal (clear the screen, move the cursor, set
// the title, make a line look like another).
bool isTerminalControl(char16_t c) {
    return (c < 0x20 && c != u'\t') || (c >= 0x7f && c <= 0x9f);
}

QString escapeControls(QString body) {
    if (std::none_of(body.cbegin(), body.cend(), [](QChar c) { return isTerminalControl(c.unicode()); })) return body;
    QString shown;
    shown.reserve(body.size() + 16);
    for (const QChar c : body) {
        if (isTerminalControl(c.unicode()))
            shown += QStringLiteral("\\x%1").arg(unsigned(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// Line feeds and carriage returns become blanks, other controls escapes.
QString foldBreaks(QString body) {
    body.replace(QLatin1String("\r\n"), QLatin1String(" "));
    body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    body.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return escapeControls(std::move(body));
}

// One line as writeLine shows it, for the list of warnings.
QString foldedLine(const QString& text) {
    return foldBreaks(text.trimmed());
}

void keepWarning(const QString& text) {
    std::lock_guard<std::mutex> lock(warningsMutex);
    if (warnings.size() < keptWarnings)
        warnings << foldedLine(text);
    else
        ++warningsLeftOut;
}

constexpr auto redrawInterval = std::chrono::milliseconds(250);

// The caller holds outputMutex. The sequence returns to the first column and erases to the end of
// the line.
void wipeProgressLocked() {
    if (!progressDrawn) return;
    std::fputs("\r\033[K", stderr);
    progressDrawn = false;
}

void writeLine(const char* level, const QString& text) {
    QString body = text;
    while (body.startsWith(QLatin1Char('\n'))) body.remove(0, 1);
    while (body.endsWith(QLatin1Char('\n'))) body.chop(1);
    body = foldBreaks(std::move(body));
    std::lock_guard<std::mutex> lock(outputMutex);
    wipeProgressLocked();
    std::fprintf(stderr, "%s: %s\n", level, body.toUtf8().constData());
    std::fflush(stderr);
}

// An action's info line that starts with a blank (after its leading line
// feeds) is one of its step-by-step lines.
bool isIndented(const QString& text) {
    // "\n  step" counts as indented; a text that is empty or all line breaks does not, so Normal
    // shows it.
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) continue;
        return c == QLatin1Char(' ') || c == QLatin1Char('\t');
    }
    return false;
}

void actionLog(int level, const QString& text) {
    if (level == 1) {
        QString note;
        {
            std::lock_guard<std::mutex> lock(contextMutex);
            if (errorContext) note = errorContext(text);
        }
        writeLine("error", text + note);
    } else if (level == 2) {
        keepWarning(text);
        if (shown != Verbosity::Quiet) writeLine("warning", text);
    } else if (level >= 3 && (shown == Verbosity::Verbose || (shown == Verbosity::Normal && !isIndented(text)))) {
        writeLine("info", text);
    }
}

// Qt's own messages (from its SQL driver, for instance) keep the format.
void qtLog(QtMsgType type, const QMessageLogContext&, const QString& text) {
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        logDetail(text);
        break;
    case QtWarningMsg:
        logWarning(text);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        logError(text);
        break;
    }
}

} // namespace

void installRunnerLog(Verbosity verbosity) {
    shown = verbosity;
    progressOnTerminal = verbosity != Verbosity::Quiet && ::isatty(STDERR_FILENO) == 1;
    MainUI::setLogSink(actionLog);
    qInstallMessageHandler(qtLog);
}

void logError(const QString& text) {
    writeLine("error", text);
}

void logWarning(const QString& text) {
    keepWarning(text);
    if (shown != Verbosity::Quiet) writeLine("warning", text);
}

void logDetail(const QString& text) {
    if (shown == Verbosity::Verbose) writeLine("info", text);
}

QStringList loggedWarnings() {
    std::lock_guard<std::mutex> lock(warningsMutex);
    if (warningsLeftOut == 0) return warnings;
    return warnings + QStringList{QStringLiteral("... and %1 more warnings").arg(warningsLeftOut)};
}

void logResult(const QString& text) {
    if (shown != Verbosity::Quiet) writeLine("info", text);
}

void setErrorContext(std::function<QString(const QString&)> context) {
    std::lock_guard<std::mutex> lock(contextMutex);
    errorContext = std::move(context);
}

void setProgressText(std::function<QString()> text) {
    std::lock_guard<std::mutex> lock(outputMutex);
    progressText = std::move(text);
}

void tickProgress() {
    if (!progressOnTerminal) return;
    // Reading the clock for every row would cost more than the row itself
    // on narrow tables.
    if ((ticks.fetch_add(1, std::memory_order_relaxed) & 63) != 0) return;
    redrawProgress();
}

void redrawProgress() {
    if (!progressOnTerminal) return;
    std::lock_guard<std::mutex> lock(outputMutex);
    if (!progressText) return;
    const auto now = std::chrono::steady_clock::now();
    if (progressDrawn && now - lastDraw < redrawInterval) return;
    lastDraw = now;
    std::fprintf(stderr, "\r\033[K%s", progressText().toUtf8().constData());
    std::fflush(stderr);
    progressDrawn = true;
}

void endProgress() {
    std::lock_guard<std::mutex> lock(outputMutex);
    wipeProgressLocked();
    progressText = nullptr;
    // Later ticks return at once, even if a new progress text is set.
    progressOnTerminal = false;
    std::fflush(stderr);
}
