/*
 * Parses the command-line text of a table into a location and keeps the state shared by table
 * inputs and outputs. handedOut records a row's place and stamps it from one counter common to all
 * inputs. The first failure of a table is kept, and each one asks the run to stop.
 */
#include "TableStreams.h"

#include "RunControl.h"

QString TableLocation::describe() const {
    if (kind == Sqlite) return QStringLiteral("table '%1' of '%2'").arg(table, path);
    return path == QLatin1String("-") ? QStringLiteral("standard input/output") : path;
}

bool parseTableLocation(const QString& text, TableLocation* location, QString* error) {
    TableLocation found;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        const QString rest = text.mid(7);
        // The last ':' ends the path, so "C:/a.db:t" gives "C:/a.db" and "t"; -1 means no colon, 0
        // an empty path.
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0 || colon == rest.size() - 1) {
            *error = QStringLiteral("'%1' names no table: write sqlite:PATH:TABLE").arg(text);
            return false;
        }
        found.kind = TableLocation::Sqlite;
        found.path = rest.left(colon);
        found.table = rest.mid(colon + 1);
    } else {
        found.path = text.startsWith(QLatin1String("csv:")) ? text.mid(4) : text;
        if (found.path.isEmpty()) {
            *error = QStringLiteral("'%1' names no file").arg(text);
            return false;
        }
    }
    *location = found;
    return true;
}

namespace {
std::atomic<long long> handOutCount{0};
}

void TableInput::handedOut(long long where) {
    lastWhere.store(where, std::memory_order_relaxed);
    // fetch_add returns the old count, so the first row gets 1 and 0 means none yet.
    handOut.store(handOutCount.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

QString TableInput::lastRowPlace() const {
    const long long where = lastWhere.load(std::memory_order_relaxed);
    return where < 0 ? QString() : placeText(where);
}

void TableInput::fail(const QString& text) {
    if (failure.isEmpty()) failure = text;
    requestStop();
}

void TableOutput::fail(const QString& text) {
    if (failure.isEmpty()) failure = text;
    requestStop();
}
