/*
 * Opens, checks and lays out the SQLite file behind one model, and turns object identifiers into
 * URLs and back. Open first vets the model, makes the file private, opens it and runs a quick
 * check. A damaged file is renamed aside together with its journals, and a fresh file is opened at
 * the same path. prepareTables then creates any missing tables and indexes in one immediate
 * transaction. OpenReadOnly never writes and accepts only a file that already fits. The identifier
 * kept in Z_METADATA is part of every URL, so URLs from another store file are refused.
 */
#include "platform/coredata/CDStore.h"

#include "platform/coredata/CDStatement.h"
#include "platform/files/SetAside.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <QtDebug>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kUriScheme[] = "x-kestrow-coredata://";
constexpr int kBusyTimeoutMs = 5000;

// SQLite's answers that mean the bytes of the file are not a sound database, as opposed to the file being
// out of reach (permissions, locks, a full disk).
bool IsDamage(int rc) {
    // Extended codes keep the primary code in the low byte, so every extended form of CORRUPT or
    // NOTADB counts as damage; of the I/O errors only a short read does.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || rc == SQLITE_IOERR_SHORT_READ;
}

// The store may hold passwords (address book) or the list of servers used (history): it is the user's
// alone, also when the file already existed with wider permissions.
bool MakePrivateFile(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link at the path, and 0600 applies only when the file is
    // created, hence the fchmod that follows.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const bool ok = ::fchmod(fd, 0600) == 0;
    if (!ok)
        *error = QStringLiteral("cannot protect %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    return ok;
}

// Dates and booleans share INTEGER with integers; CDStatement's bind and columnValue do the
// conversion.
QString ColumnType(CDAttributeType type) {
    switch (type) {
    case CDAttributeType::String:
        return QStringLiteral(" TEXT");
    case CDAttributeType::Binary:
        return QStringLiteral(" BLOB");
    case CDAttributeType::Integer:
    case CDAttributeType::Date:
    case CDAttributeType::Boolean:
        break;
    }
    return QStringLiteral(" INTEGER");
}

// The names of the table's columns, lower-cased; none when there is no such table.
bool ColumnNames(sqlite3* db, const QString& table, QSet<QString>* names, QString* error) {
    // The table name is bound as a value, so it needs no quoting; a missing table yields no rows,
    // leaving names empty and still returning true.
    CDStatement columns(db, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    columns.bindText(1, table);
    int rc;
    while ((rc = columns.step()) == SQLITE_ROW)
        names->insert(columns.columnText(0).toLower());
    if (rc != SQLITE_DONE) {
        *error = columns.errorText();
        return false;
    }
    return true;
}

bool ModelIsValid(const CDModel* model, QString* error) {
    QString why;
    if (model && model->validate(&why))
        return true;
    if (error)
        *error = QStringLiteral("invalid model: %1").arg(model ? why : QStringLiteral("none"));
    return false;
}

} // namespace

CDStore::CDStore(QString path, std::shared_ptr<const CDModel> model)
    : iPath(std::move(path)), iModel(std::move(model)) {}

bool CDStore::attachContext(const CDContext* context) {
    const CDContext* none = nullptr;
    // Only one context may hold the store: the exchange succeeds only when none is attached, and
    // attaching the same context again also returns true.
    return iContext.compare_exchange_strong(none, context) || none == context;
}

void CDStore::detachContext(const CDContext* context) {
    const CDContext* expected = context;
    // Only the attached context can detach; any other pointer leaves the slot unchanged.
    iContext.compare_exchange_strong(expected, nullptr);
}

bool CDStore::copyTo(const QString& path, QString* error) const {
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("cannot copy the store %1 to %2: %3").arg(iPath, path, why);
        return false;
    };
    if (!iDb)
        return fail(QStringLiteral("the store is closed"));
    // Replacing the store's own file would leave this store writing into a file no name reaches any more.
    struct stat source {};
    struct stat target {};
    // If either stat fails, for instance because the target does not exist yet, the check passes
    // and the copy goes ahead.
    if (::stat(QFile::encodeName(iPath).constData(), &source) == 0 &&
        ::stat(QFile::encodeName(path).constData(), &target) == 0 && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino)
        return fail(QStringLiteral("it is the store's own file"));
    // mkstemp replaces the six X's and creates the file beside the target, so the final rename
    // stays within one file system and replaces the target in one step.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return fail(QString::fromLocal8Bit(strerror(errno)));
    ::close(fd);
    // A connection of its own reads what was saved: the store's connection would add the context's unsaved
    // changes, and SQLite refuses to copy from it while they are pending.
    sqlite3* from = nullptr;
    sqlite3* copy = nullptr;
    // iFileTurn serialises copies from the store file; it is released before the steps that touch
    // only the target.
    std::unique_lock<std::mutex> turn(iFileTurn);
    int rc = sqlite3_open_v2(QFile::encodeName(iPath).constData(), &from, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(from, kBusyTimeoutMs);
        rc = sqlite3_open_v2(temp.constData(), &copy, SQLITE_OPEN_READWRITE, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", from, "main");
        if (backup) {
            // Step -1 copies every page at once; when it reached DONE the finish code decides
            // success, otherwise the step's error is kept.
            rc = sqlite3_backup_step(backup, -1);
            const int finished = sqlite3_backup_finish(backup);
            rc = rc == SQLITE_DONE ? finished : rc;
        } else {
            // A failed backup init leaves its error on the destination connection.
            rc = sqlite3_errcode(copy);
        }
    }
    // The reason text is taken before the connections close; when rc is OK it goes unused.
    const QString why = QString::fromUtf8(sqlite3_errstr(rc));
    // sqlite3_close accepts null, covering a failed first open.
    sqlite3_close(copy);
    sqlite3_close(from);
    turn.unlock();
    if (rc != SQLITE_OK) {
        ::unlink(temp.constData());
        return fail(why);
    }
    // A journal an older database left at the target belongs to that file: SQLite would replay it into the
    // copy and damage it.
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        ::unlink((QFile::encodeName(path) + suffix).constData());
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString renameWhy = QString::fromLocal8Bit(strerror(errno));
        ::unlink(temp.constData());
        return fail(renameWhy);
    }
    return true;
}

CDStore::~CDStore() {
    close();
}

// close_v2 puts off the real close until outstanding statements are finalized; clearing iDb makes
// a second close do nothing.
void CDStore::close() {
    if (iDb)
        sqlite3_close_v2(iDb);
    iDb = nullptr;
}

std::unique_ptr<CDStore> CDStore::Open(const QString& path, std::shared_ptr<const CDModel> model,
                                       QString* error) {
    if (!ModelIsValid(model.get(), error))
        return nullptr;
    QString why;
    std::unique_ptr<CDStore> store(new CDStore(path, std::move(model)));
    OpenResult result = store->openFile(&why);
    // Only damage leads to setting the file aside; any other failure falls through and returns,
    // leaving the file untouched.
    if (result == OpenResult::Damaged) {
        store->close();
        const QString aside = FreeSetAsidePath(path);
        // If the damaged file cannot be moved, nothing is created over it.
        if (!QFile::rename(path, aside)) {
            if (error)
                *error = QStringLiteral("%1 is damaged (%2) and cannot be set aside").arg(path, why);
            return nullptr;
        }
        // A journal left beside the damaged file belongs to it; replayed into the new file it would
        // damage that one too.
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            if (QFile::exists(path + QLatin1String(suffix)))
                QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
        qWarning().noquote() << QStringLiteral(
                                    "Store %1 is damaged (%2); set aside as %3, starting a new one")
                                    .arg(path, why, aside);
        store->iSetAsidePath = aside;
        // The reopen runs MakePrivateFile again, creating an empty file at the freed path; a
        // second damage result now counts as failure.
        result = store->openFile(&why);
    }
    if (result != OpenResult::Ok || !store->prepareTables(&why)) {
        if (error)
            *error = why;
        return nullptr;
    }
    return store;
}

std::unique_ptr<CDStore> CDStore::OpenReadOnly(const QString& path, std::shared_ptr<const CDModel> model,
                                               QString* error) {
    if (!ModelIsValid(model.get(), error))
        return nullptr;
    // A read-only open must not create the file, so a missing path or a directory is refused
    // first.
    if (!QFileInfo(path).isFile()) {
        if (error)
            *error = QStringLiteral("%1 is no file").arg(path);
        return nullptr;
    }
    QString why;
    std::unique_ptr<CDStore> store(new CDStore(path, std::move(model)));
    if (store->openFile(&why, true) != OpenResult::Ok) {
        if (error)
            *error = why;
        return nullptr;
    }
    // NeedsWriting also ends here: the file cannot be changed, so anything short of a full fit is
    // refused, and since no error text was set the generic reason is used.
    if (store->checkTables(&why) != Fit::Fits) {
        if (error)
            *error = why.isEmpty() ? QStringLiteral("%1 is not a store of this model").arg(path) : why;
        return nullptr;
    }
    return store;
}

CDStore::OpenResult CDStore::openFile(QString* error, bool readOnly) {
    // The writing path creates and protects the file before SQLite opens it; the read-only path
    // leaves an existing file as it is.
    if (!readOnly && !MakePrivateFile(iPath, error))
        return OpenResult::Failed;
    const QByteArray native = QFile::encodeName(iPath);
    // FULLMUTEX makes SQLite serialise use of this connection across threads.
    int rc = sqlite3_open_v2(native.constData(), &iDb,
                             (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        *error = QStringLiteral("cannot open %1: %2").arg(iPath, QString::fromUtf8(sqlite3_errstr(rc)));
        close();
        return IsDamage(rc) ? OpenResult::Damaged : OpenResult::Failed;
    }
    // Extended codes let IsDamage tell a short read from other I/O errors.
    sqlite3_extended_result_codes(iDb, 1);
    sqlite3_busy_timeout(iDb, kBusyTimeoutMs);

    // SQLite reads a file lazily; the quick check reads every page, so damage shows now and not in the
    // middle of a later save.
    CDStatement check(iDb, QStringLiteral("PRAGMA quick_check"));
    rc = check.step();
    // A sound file answers with one row holding exactly "ok".
    if (rc == SQLITE_ROW && check.columnText(0) == QLatin1String("ok"))
        return OpenResult::Ok;
    if (rc == SQLITE_ROW) {
        // The check lists every problem it finds; the first few lines say enough for the log.
        *error = check.columnText(0)
                     .section(QLatin1Char('\n'), 0, 2)
                     .replace(QLatin1Char('\n'), QLatin1String("; "));
        return OpenResult::Damaged;
    }
    *error = check.prepared() ? check.errorText() : QString::fromUtf8(sqlite3_errstr(check.resultCode()));
    return IsDamage(check.resultCode()) ? OpenResult::Damaged : OpenResult::Failed;
}

CDStore::Fit CDStore::checkTables(QString* error) {
    // Returns false only on a lookup error; found tells whether sqlite_master lists an entry of
    // that type and name.
    auto exists = [&](const char* type, const QString& name, bool* found) {
        CDStatement stmt(iDb, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = ? AND name = ?"));
        stmt.bindText(1, QLatin1String(type));
        stmt.bindText(2, name);
        const int rc = stmt.step();
        *found = rc == SQLITE_ROW;
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            *error = stmt.errorText();
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    };
    bool found = false;
    if (!exists("table", QStringLiteral("Z_METADATA"), &found))
        return Fit::Failed;
    // No metadata table means a new or foreign file, so the writing pass has to run.
    if (!found)
        return Fit::NeedsWriting;
    {
        CDStatement read(iDb, QStringLiteral("SELECT Z_VALUE FROM Z_METADATA WHERE Z_KEY = 'identifier'"));
        const int rc = read.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            *error = read.errorText();
            return Fit::Failed;
        }
        // Kept so uriRepresentation works on a store that was only read.
        iIdentifier = rc == SQLITE_ROW ? read.columnText(0) : QString();
        if (iIdentifier.isEmpty())
            return Fit::NeedsWriting;
    }
    for (const CDEntity& entity : iModel->entities()) {
        QSet<QString> existing;
        if (!ColumnNames(iDb, entity.name, &existing, error))
            return Fit::Failed;
        QStringList wanted;
        for (const CDAttribute& a : entity.attributes)
            wanted << a.name;
        // Only to-one relations have a column and an index, so to-many relations are skipped.
        for (const CDRelation& r : entity.relations) {
            if (r.toMany)
                continue;
            wanted << r.name;
            if (!exists("index", QStringLiteral("Z_%1_%2").arg(entity.name, r.name), &found))
                return Fit::Failed;
            if (!found)
                return Fit::NeedsWriting;
        }
        // Compared lower-cased because ColumnNames lowers what it reads and SQLite column names
        // ignore case.
        for (const QString& name : wanted)
            if (!existing.contains(name.toLower()))
                return Fit::NeedsWriting; // a missing table, or a column the writing pass names
    }
    return Fit::Fits;
}

bool CDStore::prepareTables(QString* error) {
    // A file that already fits the model is only read, so the store opens while another program's store
    // on the same file holds unsaved changes (and with them the file's write lock).
    switch (checkTables(error)) {
    case Fit::Fits:
        return true;
    case Fit::Failed:
        return false;
    case Fit::NeedsWriting:
        break;
    }
    // Cleared so the identifier is read again under the write lock instead of being taken from the
    // check made before it.
    iIdentifier.clear();
    // IMMEDIATE takes the write lock before anything is read, so a second program preparing the
    // same file waits, up to the busy timeout, instead of racing to create the same tables.
    if (!CDStatement::Exec(iDb, "BEGIN IMMEDIATE", error))
        return false;
    auto fail = [&](const QString& why) {
        *error = why;
        CDStatement::Exec(iDb, "ROLLBACK", nullptr);
        return false;
    };
    QString why;
    if (!CDStatement::Exec(
            iDb, "CREATE TABLE IF NOT EXISTS Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE TEXT)", &why))
        return fail(why);
    {
        CDStatement read(iDb, QStringLiteral("SELECT Z_VALUE FROM Z_METADATA WHERE Z_KEY = 'identifier'"));
        const int rc = read.step();
        if (rc == SQLITE_ROW)
            iIdentifier = read.columnText(0);
        else if (rc != SQLITE_DONE)
            return fail(read.errorText());
    }
    if (iIdentifier.isEmpty()) {
        // A new random identifier, upper-case and without braces, names this file in every object
        // URL.
        iIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        CDStatement write(iDb, QStringLiteral("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) "
                                              "VALUES ('identifier', ?)"));
        if (!write.bindText(1, iIdentifier) || !write.run())
            return fail(write.errorText());
    }

    for (const CDEntity& entity : iModel->entities()) {
        QSet<QString> existing;
        if (!ColumnNames(iDb, entity.name, &existing, &why))
            return fail(why);

        QStringList wanted; // column definitions
        for (const CDAttribute& a : entity.attributes)
            wanted << CDStatement::Quote(a.name) + ColumnType(a.type);
        for (const CDRelation& r : entity.relations)
            if (!r.toMany)
                wanted << CDStatement::Quote(r.name) + QStringLiteral(" INTEGER");

        // No columns means no table yet; an existing table is never altered, only checked.
        if (existing.isEmpty()) {
            // AUTOINCREMENT: a deleted object's key is never given out again, so old object URLs stay dead.
            const QString sql =
                QStringLiteral("CREATE TABLE %1 (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT%2%3)")
                    .arg(CDStatement::Quote(entity.name), wanted.isEmpty() ? QString() : QStringLiteral(", "),
                         wanted.join(", "));
            if (!CDStatement::Exec(iDb, sql.toUtf8().constData(), &why))
                return fail(why);
        } else {
            for (const QString& column : wanted) {
                // Each definition starts with the quoted name, so the text between the first two
                // quotes is the column name: "\"title\" TEXT" gives title.
                const QString name = column.section(QLatin1Char('"'), 1, 1);
                if (!existing.contains(name.toLower()))
                    return fail(
                        QStringLiteral("the store's table %1 has no column %2; it was made for another "
                                       "model")
                            .arg(entity.name, name));
            }
        }
        for (const CDRelation& r : entity.relations) {
            if (r.toMany)
                continue;
            // Index names take the form Z_<entity>_<relation>, the form checkTables looks for, so
            // a later open finds them present.
            const QString sql =
                QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                    .arg(CDStatement::Quote(QStringLiteral("Z_%1_%2").arg(entity.name, r.name)),
                         CDStatement::Quote(entity.name), CDStatement::Quote(r.name));
            if (!CDStatement::Exec(iDb, sql.toUtf8().constData(), &why))
                return fail(why);
        }
    }
    // A failed commit also rolls back through fail.
    if (!CDStatement::Exec(iDb, "COMMIT", &why))
        return fail(why);
    return true;
}

QString CDStore::uriRepresentation(const CDObjectID& id) const {
    if (id.isNull())
        return {};
    // For example, identifier ABC, entity Note and key 42 give the scheme followed by
    // ABC/Note/p42.
    return QLatin1String(kUriScheme) + iIdentifier + QLatin1Char('/') + id.entity + QStringLiteral("/p") +
           QString::number(id.pk);
}

bool CDStore::objectIDForURIRepresentation(const QString& uri, CDObjectID* id) const {
    if (!uri.startsWith(QLatin1String(kUriScheme)))
        return false;
    // sizeof counts the terminating zero, hence the minus one.
    const QStringList parts = uri.mid(qsizetype(sizeof kUriScheme) - 1).split(QLatin1Char('/'));
    // Only URLs carrying this store's identifier and an entity of its model are accepted; the
    // entity match is case-sensitive.
    if (parts.size() != 3 || parts[0] != iIdentifier || !iModel->entity(parts[1]) ||
        !parts[2].startsWith(QLatin1Char('p')))
        return false;
    const QString digits = parts[2].mid(1);
    bool ok = !digits.isEmpty();
    // Digits are checked one by one because toLongLong would accept a sign or surrounding spaces,
    // so "p+5" and "p 5" are refused.
    for (QChar c : digits)
        ok = ok && c >= u'0' && c <= u'9';
    const qint64 pk = ok ? digits.toLongLong(&ok) : 0;
    // toLongLong fails on overflow, so a 20-digit key is refused; "p0" is refused because keys
    // start at 1.
    if (!ok || pk <= 0)
        return false;
    // With no id given, the call only tests whether the URL is valid.
    if (id)
        *id = CDObjectID{parts[1], pk};
    return true;
}
