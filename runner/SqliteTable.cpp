/*
 * Reads table rows from SQLite databases and writes them there, through QtSql. A SqliteFile is one
 * connection that the inputs and outputs on the same database can share; if writable, it holds one
 * transaction from open to commit or rollback, so its output tables appear together or not at all.
 * SqliteInput streams a query into one reused row. SqliteOutput drops the old table when opened,
 * creates the new one from the first row's layout (or finish's) and inserts row by row. A database
 * that did not exist is built under a temporary name and gets its own name in commit.
 */
#include "SqliteTable.h"

#include "CsvTable.h"
#include "OutputFile.h"
#include "RunControl.h"
#include "RunnerLog.h"

#include "host/OneRow.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a statement waits for another program's lock on the database
// before it gives up.
constexpr int busyTimeoutMs = 2000;
// The write lock is waited for in steps this long, with a look at the stop
// between them: a stop must not wait out the whole timeout.
constexpr int lockStepMs = 25;

bool isLocked(const QSqlError& error) {
    // SQLITE_BUSY and SQLITE_LOCKED
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6") ||
           error.text().contains(QLatin1String("database is locked"));
}

QString sqlError(const QSqlError& error) {
    if (isLocked(error))
        return QStringLiteral("database is locked (another program is writing it; waited %1 s)")
            .arg(busyTimeoutMs / 1000);
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown SQLite error") : text;
}

// A table's name cannot be bound like a value, so it goes into the statement quoted, which copes
// with blanks and keywords. A NUL cannot be helped that way: SQLite reads a statement up to its
// first NUL.
bool validTableName(const QString& name, QString* error) {
    if (name.isEmpty() || name.contains(QChar(0))) {
        *error = QStringLiteral("'%1' is not a table name").arg(name);
        return false;
    }
    return true;
}

} // namespace

// A double quote inside the name is doubled, so a"b becomes "a""b" and does not end the identifier
// early.
QString quoteSqlIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// ------------------------------------------------------------------- files

SqliteFile::SqliteFile(QString path) : filePath(std::move(path)) {
    // QtSql keeps connections in a process-wide register by name, and adding a name again replaces
    // the earlier connection. The counter gives each object a name of its own: brixrun-0,
    // brixrun-1 and so on.
    static std::atomic<int> counter{0};
    connectionName = QStringLiteral("brixrun-%1").arg(counter.fetch_add(1));
}

SqliteFile::~SqliteFile() {
    if (inTransaction) rollback();
    if (db.isValid()) db.close();
    // QtSql wants no QSqlDatabase or query left on a connection when it is removed, so the member
    // is emptied first. Removing a name that was never added, as after an early refusal, does
    // nothing.
    db = QSqlDatabase();
    if (opened || openFailed) QSqlDatabase::removeDatabase(connectionName);
}

bool SqliteFile::open(QString* error) {
    if (opened) return true;
    if (openFailed) {
        *error = openError;
        return false;
    }
    const QFileInfo info(filePath);
    // Keeps the failure and its message, so that a later call gives the same answer without trying
    // again.
    const auto refuse = [&](const QString& text) {
        openFailed = true;
        openError = text;
        *error = text;
        return false;
    };
    if (info.isDir()) return refuse(QStringLiteral("'%1' is a folder, not an SQLite database").arg(filePath));
    if (!writable && !info.exists()) return refuse(QStringLiteral("cannot find the database '%1'").arg(filePath));
    if (writable && !QFileInfo(info.absolutePath()).isDir())
        return refuse(QStringLiteral("cannot create the database '%1': there is no folder '%2'")
                          .arg(filePath, info.absolutePath()));
    createdHere = writable && !info.exists();
    QString openPath = filePath;
    if (createdHere) {
        // An empty file is an empty database.
        std::string name = QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName() +
                                             QLatin1String(".brixrun-XXXXXX"))
                               .toStdString();
        // mkstemp writes the random letters into name itself. The file lies in the target's folder
        // because commit uses link(), which cannot cross file systems. mkstemp gives access to the
        // owner alone, hence the new mode; SQLite opens the file by its path, so the descriptor
        // can go.
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return refuse(QStringLiteral("cannot create the database '%1': %2")
                              .arg(filePath, QString::fromLocal8Bit(std::strerror(errno))));
        ::fchmod(fd, newFileMode());
        ::close(fd);
        tempPath = name;
        if (!addPendingFile(tempPath) || !addPendingFile(tempPath + "-journal")) {
            removeTemporary();
            return refuse(QStringLiteral("cannot create the database '%1': too many output files at once").arg(filePath));
        }
        openPath = QFile::decodeName(QByteArray::fromStdString(tempPath));
    }

    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    if (!db.isValid()) return refuse(QStringLiteral("the SQLite driver of QtSql (QSQLITE) is not installed"));
    db.setDatabaseName(openPath);
    // Connect options take effect on open, so they are set before it. A file that is just read is
    // opened read-only, and no statement on this connection can change it.
    const QString busyOption = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs);
    db.setConnectOptions(writable ? busyOption : QStringLiteral("QSQLITE_OPEN_READONLY;") + busyOption);
    if (!db.open())
        return refuse(QStringLiteral("cannot open the database '%1': %2").arg(filePath, sqlError(db.lastError())));
    opened = true;
    {
        // Opening succeeds on any file; the first read tells a database.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
            openFailed = true;
            openError =
                isLocked(probe.lastError())
                    ? QStringLiteral("cannot read '%1': %2").arg(filePath, sqlError(probe.lastError()))
                    : QStringLiteral("'%1' is not an SQLite database: %2").arg(filePath, sqlError(probe.lastError()));
            *error = openError;
            return false;
        }
    }
    if (writable) {
        QSqlQuery begin(db);
        QSqlQuery timeout(db);
        timeout.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(lockStepMs));
        QElapsedTimer waited;
        waited.start();
        bool began = false;
        // BEGIN IMMEDIATE takes the write lock now instead of at the first write, so a busy
        // database shows here and not in mid-run. QSqlDatabase::transaction() sends a plain BEGIN,
        // which would not do that. Each try waits up to 25 ms, so 2000 ms allow about 80; an error
        // other than a lock ends the loop at once.
        while (!(began = begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) && isLocked(begin.lastError()) &&
               waited.elapsed() < busyTimeoutMs && !stopRequested()) {
        }
        // The long wait applies again to the statements that follow.
        timeout.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMs));
        if (!began) {
            openFailed = true;
            openError = QStringLiteral("cannot write the database '%1': %2").arg(filePath, sqlError(begin.lastError()));
            *error = openError;
            return false;
        }
        inTransaction = true;
    }
    return true;
}

bool SqliteFile::commit(QString* error) {
    if (!inTransaction) return true;
    inTransaction = false;
    if (!db.commit()) {
        *error = QStringLiteral("cannot write the database '%1': %2").arg(filePath, sqlError(db.lastError()));
        rollback();
        return false;
    }
    if (!createdHere) return true;
    // Put in place without replacing: a database another program made there
    // meanwhile is kept, and this run's is not.
    db.close();
    const QByteArray target = QFile::encodeName(QFileInfo(filePath).absoluteFilePath());
    // link() fails with EEXIST if the name is taken, where rename() would replace the file.
    const bool placed = ::link(tempPath.c_str(), target.constData()) == 0;
    // errno is saved first, since the unlink calls in removeTemporary can overwrite it.
    const int linkError = errno;
    removeTemporary();
    createdHere = false;
    if (!placed) {
        *error = linkError == EEXIST
                     ? QStringLiteral("cannot create the database '%1': another program made one there while this "
                                      "run wrote its own, which is dropped")
                           .arg(filePath)
                     : QStringLiteral("cannot create the database '%1': %2")
                           .arg(filePath, QString::fromLocal8Bit(std::strerror(linkError)));
        return false;
    }
    return true;
}

// Can be called more than once: inTransaction and createdHere are cleared, so a second call does
// nothing. A database that was there before keeps the tables it had.
void SqliteFile::rollback() {
    if (inTransaction) db.rollback();
    inTransaction = false;
    if (createdHere) {
        // The file was made here under a name of its own: nobody else has it.
        if (db.isValid()) db.close();
        removeTemporary();
        createdHere = false;
    }
}

void SqliteFile::removeTemporary() {
    if (tempPath.empty()) return;
    const std::string journal = tempPath + "-journal";
    ::unlink(tempPath.c_str());
    ::unlink(journal.c_str());
    // The names are forgotten after the files are unlinked, so they stay registered for as long as
    // the files exist. An unlink that finds no journal is ignored.
    forgetPendingFile(tempPath);
    forgetPendingFile(journal);
    tempPath.clear();
}

// ------------------------------------------------------------------ inputs

SqliteInput::SqliteInput(std::shared_ptr<SqliteFile> f, QString t) : file(std::move(f)), table(std::move(t)) {}

QString SqliteInput::describe() const {
    return QStringLiteral("table '%1' of '%2'").arg(table, file->path());
}

bool SqliteInput::open(QString* error) {
    if (!validTableName(table, error) || !file->open(error)) return false;
    QSqlDatabase db = file->database();
    {
        // The table is looked up first so that a wrong name can be answered with the names there
        // are. NOCASE follows SQLite's own matching, so Points finds points.
        QSqlQuery lookup(db);
        lookup.prepare(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name = ? COLLATE NOCASE"));
        lookup.addBindValue(table);
        if (!lookup.exec()) {
            *error = QStringLiteral("cannot read '%1': %2").arg(file->path(), sqlError(lookup.lastError()));
            return false;
        }
        if (!lookup.next()) {
            QStringList tables;
            QSqlQuery all(db);
            if (all.exec(
                    QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name")))
                while (all.next()) tables << all.value(0).toString();
            *error = QStringLiteral("there is no table '%1' in '%2' (its tables: %3)")
                         .arg(table, file->path(),
                              tables.isEmpty() ? QStringLiteral("none") : tables.join(QLatin1String(", ")));
            return false;
        }
    }
    // QtSql decodes a text value itself, making bytes that are not UTF-8 into
    // U+FFFD and cutting nothing: text values come as their bytes instead
    // (CAST AS BLOB), to be checked as a CSV field is, and keep their names.
    QStringList names;
    {
        // LIMIT 0 yields the column names without reading a row. They are taken here because the
        // columns of the real query are expressions.
        QSqlQuery shape(db);
        if (!shape.exec(QStringLiteral("SELECT * FROM ") + quoteSqlIdentifier(table) + QLatin1String(" LIMIT 0"))) {
            *error = QStringLiteral("cannot read %1: %2").arg(describe(), sqlError(shape.lastError()));
            return false;
        }
        const QSqlRecord record = shape.record();
        for (int i = 0; i < record.count(); ++i) names << record.fieldName(i);
    }
    // Each column becomes two result columns, its value and a 1 or 0 for "was a text", so column i
    // is read back at 2 * i and 2 * i + 1: for x and y, y is at 2 and 3.
    QStringList selected;
    for (int i = 0; i < names.size(); ++i) {
        const QString column = quoteSqlIdentifier(names[i]);
        selected << QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN CAST(%1 AS BLOB) ELSE %1 END, typeof(%1) = "
                                   "'text'")
                        .arg(column);
    }
    query = std::make_unique<QSqlQuery>(db);
    query->setForwardOnly(true); // rows one at a time, never the whole table
    // Without columns the joined list would be empty and the statement invalid, hence the plain
    // SELECT *.
    const QString statement = names.isEmpty() ? QStringLiteral("SELECT * FROM ") + quoteSqlIdentifier(table)
                                              : QStringLiteral("SELECT ") + selected.join(QLatin1String(", ")) +
                                                    QLatin1String(" FROM ") + quoteSqlIdentifier(table);
    if (!query->exec(statement)) {
        *error = QStringLiteral("cannot read %1: %2").arg(describe(), sqlError(query->lastError()));
        return false;
    }
    row.setNumberOfColumns(int(names.size()));
    for (int i = 0; i < names.size(); ++i) row.setColName(i, names[i]);
    return true;
}

QStringList SqliteInput::columnNames() const {
    QStringList names;
    for (int i = 0; i < row.getNumberOfColumns(); ++i) names << row.getColName(i);
    return names;
}

QString SqliteInput::placeText(long long where) const {
    return QStringLiteral("%1, row %2").arg(describe()).arg(where);
}

// Returns the same row object each time, so the caller must be done with one row before asking for
// the next. Null means the end, a stop or a failure; failed() tells a failure apart.
OneRow* SqliteInput::nextRow() {
    if (finished || failed() || stopRequested()) return nullptr;
    if (!query->next()) {
        // next() returns false at the end and on an error alike; lastError tells which.
        if (query->lastError().isValid())
            fail(QStringLiteral("cannot read %1 after row %2: %3")
                     .arg(describe())
                     .arg(nRowsRead)
                     .arg(sqlError(query->lastError())));
        finished = true;
        query->finish();
        noMoreRows();
        return nullptr;
    }
    buffer.reset();
    // Room enough for the longest results: 24 characters for a double (-1.7976931348623157e+308)
    // and 20 for a 64-bit integer, so the error code of to_chars is not looked at.
    char digits[32];
    for (int i = 0; i < row.getNumberOfColumns(); ++i) {
        // Each column comes as its value and whether it was a text.
        const QVariant value = query->value(2 * i);
        const bool wasText = query->value(2 * i + 1).toInt() == 1;
        if (value.isNull()) {
            row.setNull(i);
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::Double: {
            // to_chars gives the shortest text that reads back as the same double, whatever the
            // locale: 0.1 stays 0.1 and 2.0 becomes 2.
            const auto end = std::to_chars(digits, digits + sizeof digits, value.toDouble()).ptr;
            row.setColAsUtf8(i, buffer, digits, std::size_t(end - digits));
            break;
        }
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::ULongLong: {
            const auto end = std::to_chars(digits, digits + sizeof digits, value.toLongLong()).ptr;
            row.setColAsUtf8(i, buffer, digits, std::size_t(end - digits));
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // Texts and true blobs both come here. A blob that passes the check is taken as text;
            // wasText decides just the wording of the error.
            if (!isCleanUtf8(bytes.constData(), std::size_t(bytes.size()))) {
                fail(QString::fromLatin1(wasText ? "%1, row %2: column '%3' holds a text that is not UTF-8 (or "
                                                   "holds a NUL byte)"
                                                 : "%1, row %2: column '%3' holds binary data, not UTF-8 text")
                         .arg(describe())
                         .arg(nRowsRead + 1)
                         .arg(row.getColName(i)));
                finished = true;
                return nullptr;
            }
            row.setColAsUtf8(i, buffer, bytes.constData(), std::size_t(bytes.size()));
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            row.setColAsUtf8(i, buffer, text.constData(), std::size_t(text.size()));
        }
        }
    }
    // Counted once the row is complete, so rows are numbered from 1 and the UTF-8 error above adds
    // 1 for the row in work.
    ++nRowsRead;
    handedOut(nRowsRead);
    tickProgress();
    return &row;
}

// ----------------------------------------------------------------- outputs

SqliteOutput::SqliteOutput(std::shared_ptr<SqliteFile> f, QString t) : file(std::move(f)), table(std::move(t)) {}

QString SqliteOutput::describe() const {
    return QStringLiteral("table '%1' of '%2'").arg(table, file->path());
}

bool SqliteOutput::open(QString* error) {
    if (!validTableName(table, error)) return false;
    if (table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive)) {
        *error = QStringLiteral("cannot write %1: names starting with 'sqlite_' belong to SQLite").arg(describe());
        return false;
    }
    // The file must be set writable before its first open, even if an input opens it: a read-only
    // connection would refuse the DROP below.
    if (!file->open(error)) return false;
    QSqlQuery drop(file->database());
    // The drop is part of the file's transaction, so a rollback brings the old table back. It
    // fails if the name belongs to a view.
    if (!drop.exec(QStringLiteral("DROP TABLE IF EXISTS ") + quoteSqlIdentifier(table))) {
        *error = QStringLiteral("cannot replace %1: %2").arg(describe(), sqlError(drop.lastError()));
        return false;
    }
    return true;
}

// A layout of a Key id and a Double x gives the columns "id" INTEGER, "x" REAL and the values ?,
// ?; other types become TEXT. The placeholders follow the column order, so takeRow binds cell i at
// position i.
bool SqliteOutput::createTable(const OneRow& layout) {
    nColumns = layout.getNumberOfColumns();
    QString create = QStringLiteral("CREATE TABLE ") + quoteSqlIdentifier(table) + QLatin1String(" (");
    QString values;
    for (int i = 0; i < nColumns; ++i) {
        if (i) {
            create += QLatin1String(", ");
            values += QLatin1String(", ");
        }
        const int type = layout.getMetaType(i).type;
        create += quoteSqlIdentifier(layout.getColName(i)) + (type == MetaInfo::Double ? QLatin1String(" REAL")
                                                              : type == MetaInfo::Key  ? QLatin1String(" INTEGER")
                                                                                       : QLatin1String(" TEXT"));
        values += QLatin1Char('?');
    }
    create += QLatin1Char(')');
    QSqlQuery make(file->database());
    if (!make.exec(create)) {
        fail(QStringLiteral("cannot create %1: %2").arg(describe(), sqlError(make.lastError())));
        return false;
    }
    created = true;
    insert = std::make_unique<QSqlQuery>(file->database());
    if (!insert->prepare(QStringLiteral("INSERT INTO ") + quoteSqlIdentifier(table) + QLatin1String(" VALUES (") +
                         values + QLatin1Char(')'))) {
        fail(QStringLiteral("cannot write %1: %2").arg(describe(), sqlError(insert->lastError())));
        return false;
    }
    return true;
}

bool SqliteOutput::takeRow(const OneRow& row) {
    if (failed()) return false;
    if (!created && !createTable(row)) return false;
    // The prepared INSERT has a fixed number of placeholders, so a row of another width cannot be
    // written with it.
    if (row.getNumberOfColumns() != nColumns) {
        fail(QStringLiteral("%1: the action changed its output columns during the run").arg(describe()));
        return false;
    }
    for (int i = 0; i < nColumns; ++i) {
        if (row.isNull(i)) {
            insert->bindValue(i, QVariant());
            continue;
        }
        switch (row.getMetaType(i).type) {
        case MetaInfo::Double:
            insert->bindValue(i, *static_cast<const double*>(row.getCell(i)));
            break;
        case MetaInfo::Key:
            // Widened to 64 bits so that keys above 2147483647 stay positive.
            insert->bindValue(i, qlonglong(*static_cast<const std::uint32_t*>(row.getCell(i))));
            break;
        default:
            row.formatCellUtf8(i, cellText);
            insert->bindValue(i, QString::fromUtf8(cellText.data(), qsizetype(cellText.size())));
        }
    }
    if (!insert->exec()) {
        fail(QStringLiteral("cannot write row %1 to %2: %3")
                 .arg(nRowsWritten + 1)
                 .arg(describe(), sqlError(insert->lastError())));
        return false;
    }
    ++nRowsWritten;
    tickProgress();
    return true;
}

// A run without rows still gets its table, empty, if the layout is known. createTable's result is
// not needed, as failed() is asked right after.
bool SqliteOutput::finish(const OneRow* layout, QString* error) {
    if (!failed() && !created && layout && layout->getNumberOfColumns() > 0) createTable(*layout);
    // The statement ends here, while the commit is left to SqliteFile::commit, as other outputs
    // may share the file.
    insert.reset();
    if (failed()) {
        *error = failure;
        return false;
    }
    return true;
}

// Ends the statement and no more: the rows written are undone by the file's rollback.
void SqliteOutput::discard() {
    insert.reset();
}
