#pragma once
// One prepared SQLite statement, finalized when it goes out of scope. Values only ever reach SQL through
// the bind calls; the only text written into statements are model names, which CDModel::validate vets.

#include "platform/coredata/CDModel.h"

#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

class CDStatement {
public:
    CDStatement(sqlite3* db, const QString& sql);
    ~CDStatement();
    CDStatement(const CDStatement&) = delete;
    CDStatement& operator=(const CDStatement&) = delete;

    bool prepared() const { return iStmt != nullptr; }
    // The result code of preparing, or of the last step.
    int resultCode() const { return iRc; }

    // Binds by the attribute's type: a null or invalid variant binds NULL. Parameters count from 1.
    bool bind(int index, CDAttributeType type, const QVariant& value);
    bool bindInt(int index, qint64 value);
    bool bindText(int index, const QString& value);
    bool bindBlob(int index, const QByteArray& value);
    // A value exactly as SQLite held it (from columnCopy).
    bool bindValue(int index, const sqlite3_value* value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps to the end; true when the statement ran without error.
    bool run();

    qint64 columnInt(int column) const;
    QString columnText(int column) const;
    bool columnIsNull(int column) const;
    QVariant columnValue(int column, CDAttributeType type) const;
    // A copy of the column's value that outlives the statement; free it with sqlite3_value_free.
    sqlite3_value* columnCopy(int column) const;

    // The connection's error text, for logs.
    QString errorText() const;

    // A model name as an SQL identifier. Names are vetted plain identifiers, so quoting is enough.
    static QString Quote(const QString& name) { return QLatin1Char('"') + name + QLatin1Char('"'); }
    // Runs SQL that takes no values; false with the error text in *error.
    static bool Exec(sqlite3* db, const char* sql, QString* error);

private:
    sqlite3* iDb;
    sqlite3_stmt* iStmt = nullptr;
    int iRc = 0;
};
