/*
 * Wraps one SQLite statement. The constructor prepares it, the bind calls convert values by
 * attribute type, step and run drive it, and the column calls convert results back. When preparing
 * fails, the statement pointer stays null. Every bind then fails without reaching SQLite, and step
 * reports the preparing error. Dates travel as epoch milliseconds and booleans as 0 or 1, so bind
 * and columnValue must be given the same attribute type for a column.
 */
#include "platform/coredata/CDStatement.h"

#include <QDateTime>

#include <sqlite3.h>

CDStatement::CDStatement(sqlite3* db, const QString& sql) : iDb(db) {
    const QByteArray text = sql.toUtf8();
    // The byte length spares SQLite a search for a terminator; no tail pointer is asked for, so
    // any SQL after the first statement is ignored.
    iRc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &iStmt, nullptr);
    if (iRc != SQLITE_OK) {
        // sqlite3_finalize accepts a null pointer, which a failed prepare may leave.
        sqlite3_finalize(iStmt);
        iStmt = nullptr;
    }
}

CDStatement::~CDStatement() {
    sqlite3_finalize(iStmt);
}

bool CDStatement::bind(int index, CDAttributeType type, const QVariant& value) {
    if (!iStmt)
        return false;
    // A missing value binds NULL whatever the type, before any conversion is tried.
    if (!value.isValid() || value.isNull())
        return sqlite3_bind_null(iStmt, index) == SQLITE_OK;
    switch (type) {
    case CDAttributeType::String:
        return bindText(index, value.toString());
    case CDAttributeType::Integer: {
        bool ok = false;
        // A value that does not convert, such as the text "abc", fails the bind rather than
        // storing 0.
        const qint64 n = value.toLongLong(&ok);
        return ok && bindInt(index, n);
    }
    case CDAttributeType::Date: {
        const QDateTime date = value.toDateTime();
        // An invalid date is stored as NULL, so it reads back as an empty variant.
        if (!date.isValid())
            return sqlite3_bind_null(iStmt, index) == SQLITE_OK;
        return bindInt(index, date.toMSecsSinceEpoch());
    }
    case CDAttributeType::Binary:
        return bindBlob(index, value.toByteArray());
    case CDAttributeType::Boolean:
        return bindInt(index, value.toBool() ? 1 : 0);
    }
    return false;
}

bool CDStatement::bindInt(int index, qint64 value) {
    return iStmt && sqlite3_bind_int64(iStmt, index, value) == SQLITE_OK;
}

bool CDStatement::bindBlob(int index, const QByteArray& value) {
    // An empty blob is still data, not NULL: SQLite binds a null pointer as NULL, so give it a valid one.
    static const char kEmpty = 0;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the array may go away once this returns.
    return iStmt && sqlite3_bind_blob64(iStmt, index, value.isEmpty() ? &kEmpty : value.constData(),
                                        sqlite3_uint64(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool CDStatement::bindText(int index, const QString& value) {
    if (!iStmt)
        return false;
    const QByteArray utf8 = value.toUtf8();
    // The UTF-8 buffer is a temporary, so SQLite is told to copy it here too.
    return sqlite3_bind_text64(iStmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                               SQLITE_UTF8) == SQLITE_OK;
}

bool CDStatement::bindValue(int index, const sqlite3_value* value) {
    return iStmt && sqlite3_bind_value(iStmt, index, value) == SQLITE_OK;
}

int CDStatement::step() {
    if (!iStmt)
        return iRc == SQLITE_OK ? SQLITE_MISUSE : iRc;
    iRc = sqlite3_step(iStmt);
    return iRc;
}

bool CDStatement::run() {
    int rc;
    // Result rows are discarded; any code other than ROW ends the loop, and only DONE counts as
    // success.
    while ((rc = step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

qint64 CDStatement::columnInt(int column) const {
    return sqlite3_column_int64(iStmt, column);
}

QString CDStatement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(iStmt, column));
    const int bytes = sqlite3_column_bytes(iStmt, column);
    // A NULL column gives a null QString; the byte count is read after the text, so it measures
    // the UTF-8 form.
    return text ? QString::fromUtf8(text, bytes) : QString();
}

bool CDStatement::columnIsNull(int column) const {
    return sqlite3_column_type(iStmt, column) == SQLITE_NULL;
}

QVariant CDStatement::columnValue(int column, CDAttributeType type) const {
    if (columnIsNull(column))
        return {};
    switch (type) {
    case CDAttributeType::String:
        return columnText(column);
    case CDAttributeType::Integer:
        return QVariant::fromValue<qint64>(columnInt(column));
    case CDAttributeType::Date:
        // Read back in UTC, matching the epoch milliseconds that bind wrote.
        return QDateTime::fromMSecsSinceEpoch(columnInt(column), Qt::UTC);
    case CDAttributeType::Binary: {
        const void* bytes = sqlite3_column_blob(iStmt, column);
        const int size = sqlite3_column_bytes(iStmt, column);
        // SQLite gives a null pointer for a zero-length blob, so an empty but non-null array is
        // returned; a NULL column already returned early.
        return bytes ? QByteArray(static_cast<const char*>(bytes), size) : QByteArray("");
    }
    case CDAttributeType::Boolean:
        return columnInt(column) != 0;
    }
    return {};
}

sqlite3_value* CDStatement::columnCopy(int column) const {
    // A column's value lasts only until the next step or finalize, hence the duplicate.
    return sqlite3_value_dup(sqlite3_column_value(iStmt, column));
}

QString CDStatement::errorText() const {
    return QString::fromUtf8(sqlite3_errmsg(iDb));
}

bool CDStatement::Exec(sqlite3* db, const char* sql, QString* error) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error)
        *error = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return rc == SQLITE_OK;
}
