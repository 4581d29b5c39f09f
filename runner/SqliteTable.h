#pragma once
// Tables of SQLite databases for the runner's pins, through QtSql's QSQLITE
// driver.
//
// Every database file gets one connection, shared by all pins that name it:
// read-only when only inputs use it, otherwise read-write inside one
// transaction that is committed after a finished run and rolled back after
// a failed or stopped one. The transaction takes the database's write lock
// when it opens (BEGIN IMMEDIATE): of two runs writing one database the
// second waits a moment and then fails before it starts, with nothing of
// either lost. A database that does not exist yet is made under a temporary
// name beside it and put in place by the commit only if no other program
// made one there meanwhile: a failed run removes only its own file, which
// nobody else can have opened. An output replaces its table: the old one is dropped when the
// output opens, before any input starts reading (SQLite refuses to drop a
// table while a read is in progress on the connection), and the new one is
// created with the first row's columns.
//
// Table and column names are quoted as SQL identifiers, never spliced into
// a statement as they are; values go through bound parameters.
//
// Cells read: NULL is a null cell; integers, reals and texts are text cells
// (an integer in decimal, a real in its shortest exact form); a blob is a
// text cell when it holds UTF-8 text. Cells written: a meta type 70 column
// is REAL, 75 INTEGER, a text column TEXT.

#include "TableStreams.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <memory>
#include <string>

// A name quoted for SQL: "name" with inner quotes doubled.
QString quoteSqlIdentifier(const QString& name);

class SqliteFile {
public:
    explicit SqliteFile(QString path);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Declared by every output on this file before open.
    void needWrite() { writable = true; }
    // Opens the connection once (later calls only report the first result).
    bool open(QString* error);
    bool commit(QString* error);
    void rollback();

    QSqlDatabase database() const { return db; }
    const QString& path() const { return filePath; }

private:
    QString filePath;
    QString connectionName;
    QSqlDatabase db;
    bool writable = false;
    bool opened = false;
    bool openFailed = false;
    QString openError;
    bool createdHere = false;
    std::string tempPath; // local encoding; the database made here until the commit
    bool inTransaction = false;
    void removeTemporary();
};

class SqliteInput : public TableInput {
public:
    SqliteInput(std::shared_ptr<SqliteFile> file, QString table);
    bool open(QString* error) override;
    OneRow* nextRow() override;
    QStringList columnNames() const override;

private:
    QString describe() const;
    QString placeText(long long where) const override;

    std::shared_ptr<SqliteFile> file;
    QString table;
    std::unique_ptr<QSqlQuery> query;
    bool finished = false;
    OneRow row;
    RowBuffer buffer;
};

class SqliteOutput : public TableOutput {
public:
    SqliteOutput(std::shared_ptr<SqliteFile> file, QString table);
    bool open(QString* error) override;
    bool takeRow(const OneRow& row) override;
    // Creates the table from the layout when no row came; the commit itself
    // is the file's (SqliteFile::commit).
    bool finish(const OneRow* layout, QString* error) override;
    void discard() override;

private:
    QString describe() const;
    bool createTable(const OneRow& layout);

    std::shared_ptr<SqliteFile> file;
    QString table;
    std::unique_ptr<QSqlQuery> insert;
    bool created = false;
    int nColumns = 0;
    std::string cellText;
};
