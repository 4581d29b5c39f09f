#pragma once
// The host's log. Every part of the plug-in reports through MainUI::addLog;
// the host decides where the lines go by installing a sink.

#include <QString>
#include <functional>

// The log's levels.
enum class LogLevel : int {
    error = 1,
    warning = 2,
    progress = 3, // progress and summaries
};

class MainUI {
public:
    // level: 1 error, 2 warning, 3 progress and summaries.
    using LogSink = std::function<void(int level, const QString& text)>;

    // Safe from any thread: lines are handed to the sink one at a time, whole.
    static void addLog(int level, const QString& text);
    static void addLog(LogLevel level, const QString& text) { addLog(int(level), text); }

    // Replaces the sink and returns the previous one. An empty sink restores
    // the default, which writes "level: text" lines to stderr.
    static LogSink setLogSink(LogSink sink);
};
