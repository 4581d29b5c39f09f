/*
 * Passes log lines from any thread to one replaceable sink, or to stderr when none is set.
 */
#include "MainUI.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& logMutex() {
    static std::mutex m;
    return m;
}

MainUI::LogSink& currentSink() {
    static MainUI::LogSink sink;
    return sink;
}

void writeToStderr(int level, const QString& text) {
    const char* name = level == 1 ? "error" : level == 2 ? "warning" : "info";
    // Messages begin with a line feed by convention; a log line should not.
    QString body = text;
    while (body.startsWith(QLatin1Char('\n'))) body.remove(0, 1);
    // The text is an argument, not the format, so percent signs in it print literally.
    std::fprintf(stderr, "%s: %s\n", name, body.toUtf8().constData());
}

} // namespace

void MainUI::addLog(int level, const QString& text) {
    // Held while the sink runs, so a sink must not call addLog or setLogSink itself.
    std::lock_guard<std::mutex> lock(logMutex());
    if (currentSink())
        currentSink()(level, text);
    else
        writeToStderr(level, text);
}

MainUI::LogSink MainUI::setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
