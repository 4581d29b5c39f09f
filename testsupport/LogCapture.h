#pragma once
// Captures every log line with its level while it lives; restores the
// previous sink when it goes.

#include "host/MainUI.h"

#include <QString>
#include <QStringList>
#include <mutex>
#include <utility>
#include <vector>

class LogCapture {
public:
    struct Line {
        int level;
        QString text;
    };

    // watch, when given, also sees every line as it is written (from the
    // thread that writes it, outside the capture's lock).
    explicit LogCapture(MainUI::LogSink watch = {}) : watch(std::move(watch)) {
        previous = MainUI::setLogSink([this](int level, const QString& text) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                captured.push_back({level, text});
            }
            if (this->watch) this->watch(level, text);
        });
    }
    ~LogCapture() { MainUI::setLogSink(std::move(previous)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex);
        return captured;
    }
    // Texts of the lines at one level (0: every level), in order.
    QStringList texts(int level = 0) const { return texts(lines(), level); }
    static QStringList texts(const std::vector<Line>& lines, int level) {
        QStringList out;
        for (const Line& l : lines)
            if (level == 0 || l.level == level) out << l.text;
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        captured.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<Line> captured;
    MainUI::LogSink watch;
    MainUI::LogSink previous;
};
