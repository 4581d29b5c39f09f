/*
 * Keeps one process-wide table of named texts and replaces ${NAME} references in a text from it.
 * Setting, clearing, testing and expanding all take the same mutex, so an expansion sees one state
 * of the table from start to end.
 */
#include "HostVariables.h"

#include <QMap>
#include <mutex>

namespace {

std::mutex variablesMutex;

// Built on first use; callers hold variablesMutex.
QMap<QString, QString>& variables() {
    static QMap<QString, QString> v;
    return v;
}

} // namespace

void setHostVariable(const QString& name, const QString& value) {
    std::lock_guard<std::mutex> lock(variablesMutex);
    variables().insert(name, value);
}

void clearHostVariables() {
    std::lock_guard<std::mutex> lock(variablesMutex);
    variables().clear();
}

bool hostVariableIsSet(const QString& name) {
    std::lock_guard<std::mutex> lock(variablesMutex);
    return variables().contains(name);
}

QString expandString(const QString& text) {
    std::lock_guard<std::mutex> lock(variablesMutex);
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(QLatin1String("${"), i);
        if (open < 0) break;
        const qsizetype close = text.indexOf(QLatin1Char('}'), open + 2);
        if (close < 0) break;
        out += text.mid(i, open - i);
        const QString name = text.mid(open + 2, close - open - 2);
        const auto found = variables().constFind(name);
        out += found != variables().constEnd() ? *found : text.mid(open, close - open + 1);
        // Scanning resumes after the brace, so inserted values are not expanded again: with A set
        // to "${B}", "${A}" gives "${B}".
        i = close + 1;
    }
    out += text.mid(i);
    return out;
}
