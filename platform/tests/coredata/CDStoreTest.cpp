// The object store on real SQLite files in the test's temporary home.
#include "platform/coredata/CDStore.h"
#include "platform/coredata/CDContext.h"
#include "platform/coredata/CDStatement.h"
#include "testenv/support/SmallTmpfs.h"
#include "testenv/support/TestHome.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A small model of the shape the address book has: folders holding items, items with a to-one parent.
// A shelf's books outlive it; a book's notes go with the book.
std::shared_ptr<const CDModel> ShelfModel() {
    using T = CDAttributeType;
    // Each CDRelation gives a name, a destination entity, whether it is to-many, the inverse
    // relation's name and, optionally, a delete rule. Shelf's books has no rule, and the delete
    // test shows that removing a shelf only clears its books' shelf.
    return std::make_shared<const CDModel>(std::vector<CDEntity>{
        CDEntity{"Shelf", {{"label", T::String}}, {CDRelation{"books", "Book", true, "shelf"}}},
        CDEntity{"Book",
                 {{"title", T::String},
                  {"pages", T::Integer},
                  {"bought", T::Date},
                  {"cover", T::Binary},
                  {"lent", T::Boolean}},
                 {CDRelation{"shelf", "Shelf", false, "books"},
                  CDRelation{"notes", "Note", true, "book", CDDeleteRule::Cascade}}},
        CDEntity{"Note", {{"text", T::String}}, {CDRelation{"book", "Book", false, "notes"}}},
    });
}

class CDStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own folder, named after the test and emptied first, so nothing a
        // previous run left there carries over.
        folder = QString::fromStdString(testenv::TemporaryHome()) + "/coredata/" + info->name();
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        path = folder + "/Store";
    }

    std::unique_ptr<CDStore> open() {
        QString error;
        // Returns null when the store cannot be opened; the EXPECT only records the error, so
        // callers still ASSERT on the pointer.
        auto store = CDStore::Open(path, ShelfModel(), &error);
        EXPECT_TRUE(store) << error.toStdString();
        return store;
    }

    // The store's file alone, holding the bytes: every other file of its name goes.
    bool ReplaceStoreFiles(const QByteArray& bytes) const {
        // Every file whose name starts with Store goes, including a journal or a set-aside copy
        // from an earlier case, so the next open sees only the new bytes.
        for (const QString& f : QDir(folder).entryList({"Store*"}, QDir::Files))
            QFile::remove(folder + "/" + f);
        QFile file(path);
        // False when the file cannot be opened or not every byte was written.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QString folder;
    QString path;
};

TEST_F(CDStoreTest, ModelsWithUnsafeOrInconsistentNamesAreRefused) {
    using T = CDAttributeType;
    struct Case {
        const char* what;
        std::vector<CDEntity> entities;
    };
    const std::vector<Case> cases = {
        {"no entities", {}},
        {"quote in entity name", {CDEntity{"Bad\"Name", {}, {}}}},
        {"space in attribute", {CDEntity{"E", {{"two words", T::String}}, {}}}},
        {"leading digit", {CDEntity{"E", {{"1st", T::String}}, {}}}},
        {"reserved prefix", {CDEntity{"E", {{"Z_PK", T::Integer}}, {}}}},
        {"same entity twice, other case", {CDEntity{"E", {}, {}}, CDEntity{"e", {}, {}}}},
        {"same key twice", {CDEntity{"E", {{"a", T::String}, {"A", T::Integer}}, {}}}},
        {"unknown destination", {CDEntity{"E", {}, {CDRelation{"r", "Nowhere", false, ""}}}}},
        {"to-many without inverse",
         {CDEntity{"E", {}, {CDRelation{"items", "F", true, ""}}}, CDEntity{"F", {}, {}}}},
        {"inverse that is to-many",
         {CDEntity{"E", {}, {CDRelation{"items", "F", true, "back"}}},
          CDEntity{"F", {}, {CDRelation{"back", "E", true, "items"}}}}},
    };
    for (const Case& c : cases) {
        // The model is built as it stands, without the shared pointer a store needs; validate
        // reports each refusal through why.
        CDModel model(c.entities);
        QString why;
        EXPECT_FALSE(model.validate(&why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
    QString why;
    // The shelf model has to pass, so the refusals above come from the faults named in the table
    // and not from something every model fails.
    EXPECT_TRUE(ShelfModel()->validate(&why)) << why.toStdString();
}

TEST_F(CDStoreTest, ObjectsRelationsAndUrlsSurviveSaveAndReopen) {
    const QDateTime bought = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // Values reach SQL only as parameters: SQL in a value is stored as plain text.
    const QString hostile = "x'); DROP TABLE \"Book\"; --";
    QString shelfUrl, bookUrl, identifier;
    {
        // The inner scope ends the context and then the store before reopening, so the second half
        // reads only what save wrote to the file.
        auto store = open();
        ASSERT_TRUE(store);
        identifier = store->identifier();
        CDContext context(*store);
        EXPECT_FALSE(context.hasChanges());
        CDObjectID shelf, book, other;
        ASSERT_TRUE(context.insertObject("Shelf", {{"label", "Ünïcode shelf"}}, &shelf));
        ASSERT_TRUE(
            context.insertObject("Book", {{"title", hostile}, {"pages", 412}, {"bought", bought}}, &book));
        // An empty book: its missing title is what the null match at the end finds.
        ASSERT_TRUE(context.insertObject("Book", {}, &other));
        EXPECT_TRUE(context.hasChanges());
        ASSERT_TRUE(context.addToRelation(shelf, "books", book));
        ASSERT_TRUE(context.addToRelation(shelf, "books", other));
        // Relation names are checked against the object's own entity, not the name alone.
        EXPECT_FALSE(context.addToRelation(book, "books", shelf)) << "books is not a relation of Book";
        EXPECT_FALSE(context.insertObject("Book", {{"nosuchkey", 1}}, nullptr));
        shelfUrl = store->uriRepresentation(shelf);
        bookUrl = store->uriRepresentation(book);
        // A URL holds the store's identifier, the entity and p followed by the key; the
        // malformed-URL test varies each of these parts.
        EXPECT_TRUE(bookUrl.startsWith("x-kestrow-coredata://" + identifier + "/Book/p"))
            << bookUrl.toStdString();
        QString error;
        ASSERT_TRUE(context.save(&error)) << error.toStdString();
        EXPECT_FALSE(context.hasChanges());
    }
    auto store = open();
    ASSERT_TRUE(store);
    // The identifier is kept in the file, so URLs made before the reopen still name the same
    // objects.
    EXPECT_EQ(store->identifier(), identifier);
    CDContext context(*store);
    CDObjectID shelf, book;
    ASSERT_TRUE(store->objectIDForURIRepresentation(shelfUrl, &shelf));
    ASSERT_TRUE(store->objectIDForURIRepresentation(bookUrl, &book));
    QVariant v;
    ASSERT_TRUE(context.value(shelf, "label", &v));
    EXPECT_EQ(v.toString(), "Ünïcode shelf");
    ASSERT_TRUE(context.value(book, "title", &v));
    EXPECT_EQ(v.toString(), hostile);
    ASSERT_TRUE(context.value(book, "pages", &v));
    EXPECT_EQ(v.toLongLong(), 412);
    ASSERT_TRUE(context.value(book, "bought", &v));
    EXPECT_EQ(v.toDateTime(), bought);
    std::vector<CDObjectID> ids;
    ASSERT_TRUE(context.related(shelf, "books", &ids));
    ASSERT_EQ(ids.size(), 2u);
    // The book added first is listed first.
    EXPECT_EQ(ids[0], book);
    ASSERT_TRUE(context.related(book, "shelf", &ids));
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], shelf);
    qint64 n = -1;
    ASSERT_TRUE(context.count("Book", {{"title", hostile}}, &n));
    EXPECT_EQ(n, 1);
    // An empty QVariant as a match value matches a null column.
    ASSERT_TRUE(context.count("Book", {{"title", QVariant()}}, &n));
    EXPECT_EQ(n, 1) << "a null value matches the book without a title";
    ASSERT_TRUE(context.fetch("Book", {}, &ids));
    EXPECT_EQ(ids.size(), 2u);
}

TEST_F(CDStoreTest, UrlsOfOtherStoresAndMalformedUrlsNameNothing) {
    auto store = open();
    ASSERT_TRUE(store);
    const QString id = store->identifier();
    // Each entry differs from a good URL in one way: no key, a key without p, an empty, zero,
    // negative or trailing-junk key, an extra segment, an unknown entity, an identifier that is
    // not this store's, or another scheme.
    const QStringList bad = {
        "",
        "x-kestrow-coredata://" + id + "/Book",
        "x-kestrow-coredata://" + id + "/Book/7",
        "x-kestrow-coredata://" + id + "/Book/p",
        "x-kestrow-coredata://" + id + "/Book/p0",
        "x-kestrow-coredata://" + id + "/Book/p-3",
        "x-kestrow-coredata://" + id + "/Book/p7x",
        "x-kestrow-coredata://" + id + "/Book/p7/extra",
        "x-kestrow-coredata://" + id + "/Nothing/p7",
        "x-kestrow-coredata://00000000-0000-0000-0000-000000000000/Book/p7",
        "other-scheme://" + id + "/Book/p7",
    };
    for (const QString& url : bad)
        EXPECT_FALSE(store->objectIDForURIRepresentation(url, nullptr)) << url.toStdString();
    CDObjectID found;
    // Parsing does not look the object up: a well-formed URL for key 7 gives an ID even though the
    // store is empty.
    ASSERT_TRUE(store->objectIDForURIRepresentation("x-kestrow-coredata://" + id + "/Book/p7", &found));
    CDContext context(*store);
    QVariant v;
    EXPECT_FALSE(context.value(found, "title", &v)) << "a well-formed URL of an object that does not exist";
}

TEST_F(CDStoreTest, RollbackDropsUnsavedChangesAndUnsavedChangesAreVisible) {
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    CDObjectID kept, dropped;
    ASSERT_TRUE(context.insertObject("Book", {{"title", "kept"}}, &kept));
    ASSERT_TRUE(context.save(nullptr));
    ASSERT_TRUE(context.insertObject("Book", {{"title", "dropped"}}, &dropped));
    ASSERT_TRUE(context.setValue(kept, "title", "changed"));
    qint64 n = 0;
    // Unsaved inserts are already counted by the context's own queries.
    ASSERT_TRUE(context.count("Book", {}, &n));
    EXPECT_EQ(n, 2);
    // One rollback drops both the new book and the change to the saved one.
    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    ASSERT_TRUE(context.count("Book", {}, &n));
    EXPECT_EQ(n, 1);
    QVariant v;
    ASSERT_TRUE(context.value(kept, "title", &v));
    EXPECT_EQ(v.toString(), "kept");
}

// A second context of the store would share the first one's transaction: its rollback or its end would
// drop the first one's unsaved rows while the first one's save still reported success.
TEST_F(CDStoreTest, ASecondContextCannotDropTheFirstOnesChanges) {
    {
        auto store = open();
        ASSERT_TRUE(store);
        CDContext first(*store);
        ASSERT_TRUE(first.isOpen());
        ASSERT_TRUE(first.insertObject("Book", {{"title", "first"}}, nullptr));
        {
            CDContext second(*store);
            // Only one context per store may be open; the second refuses every call, so neither
            // its rollback nor its end reaches the first one's rows.
            EXPECT_FALSE(second.isOpen());
            EXPECT_FALSE(second.insertObject("Book", {{"title", "second"}}, nullptr));
            EXPECT_FALSE(second.count("Book", {}, nullptr));
            second.rollback();
            QString why;
            EXPECT_FALSE(second.save(&why));
            EXPECT_FALSE(why.isEmpty());
        }
        // The first context's unsaved insert is still there after the second one has ended.
        EXPECT_TRUE(first.hasChanges());
        ASSERT_TRUE(first.insertObject("Book", {{"title", "first again"}}, nullptr));
        ASSERT_TRUE(first.save(nullptr));
    }
    auto store = open();
    ASSERT_TRUE(store);
    CDContext after(*store);
    ASSERT_TRUE(after.isOpen()) << "a context that ended leaves the store to the next one";
    std::vector<CDObjectID> books;
    ASSERT_TRUE(after.fetch("Book", {}, &books));
    ASSERT_EQ(books.size(), 2u);
    QVariant title;
    // The second context's insert never landed, so the first book has the title first.
    ASSERT_TRUE(after.value(books[0], "title", &title));
    EXPECT_EQ(title.toString(), "first");
}

TEST_F(CDStoreTest, StoreFileIsPrivateEvenWhenItExistedWithWiderMode) {
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // The file exists with a wider mode before the store first opens it.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    auto store = open();
    ASSERT_TRUE(store);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Open narrows an existing file to owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A valid store file with some content, as bytes.
QByteArray FilledStoreBytes(const QString& path) {
    {
        // Nothing is checked here; the caller asserts that the file is over 64 KiB, so the cuts
        // and overwrites below land in data written by the inserts.
        QString error;
        auto store = CDStore::Open(path, ShelfModel(), &error);
        CDContext context(*store);
        for (int i = 0; i < 2000; ++i)
            context.insertObject("Book", {{"title", QString("book %1 ").arg(i).repeated(8)}, {"pages", i}},
                                 nullptr);
        context.save(nullptr);
    }
    // The store has closed at the end of the block above, so the file read here is complete.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST_F(CDStoreTest, DamagedFilesAreSetAsideAndANewStoreIsMade) {
    const QByteArray good = FilledStoreBytes(folder + "/Source");
    ASSERT_GT(good.size(), 64 * 1024);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The cases: text that is no database, a file cut inside its first 60 bytes, a file cut to
    // half, and one with everything after the first 8192 bytes overwritten.
    const std::vector<Case> cases = {
        {"not a database", QByteArray("this is no database file at all ").repeated(200)},
        {"truncated inside the header", good.left(60)},
        {"truncated to half", good.left(good.size() / 2)},
        {"pages overwritten", good.left(8192) + QByteArray(good.size() - 8192, '\x5a')},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ReplaceStoreFiles(c.bytes)) << c.what;
        // A journal is placed beside each damaged file; the check after the open shows it is gone.
        QFile journal(path + "-journal");
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        journal.write("journal of the damaged file");
        journal.close();

        auto store = open();
        ASSERT_TRUE(store) << c.what;
        const QString aside = store->setAsidePath();
        // The damaged file is moved to a name starting with the store's path and ".corrupt-", and
        // the store reports that path.
        EXPECT_TRUE(aside.startsWith(path + ".corrupt-")) << c.what << ": " << aside.toStdString();
        QFile moved(aside);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << c.what;
        // The set-aside file holds exactly the damaged bytes, not a repaired copy.
        EXPECT_EQ(moved.readAll(), c.bytes) << c.what;
        // A stale journal must not be replayed into the new store: SQLite drops one it cannot use, and one
        // still there when the file is set aside goes along with it.
        EXPECT_FALSE(QFile::exists(path + "-journal")) << c.what;

        CDContext context(*store);
        ASSERT_TRUE(context.insertObject("Book", {{"title", "fresh"}}, nullptr)) << c.what;
        ASSERT_TRUE(context.save(nullptr)) << c.what;
        qint64 n = 0;
        ASSERT_TRUE(context.count("Book", {}, &n));
        // The new store holds only the book added here.
        EXPECT_EQ(n, 1) << c.what;
    }
}

// What the user chooses to read from is only read: a sound store opens and lists its objects, anything else
// is refused and left as it was, never repaired, set aside, given tables or made.
TEST_F(CDStoreTest, AStoreOpenedToReadIsNeverChanged) {
    const QByteArray good = FilledStoreBytes(folder + "/Source");
    sqlite3* db = nullptr;
    // A database with a Book table that lacks the model's other columns.
    ASSERT_EQ(sqlite3_open(QFile::encodeName(folder + "/Foreign").constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Book (Z_PK INTEGER PRIMARY KEY, title TEXT)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    QFile foreignFile(folder + "/Foreign");
    ASSERT_TRUE(foreignFile.open(QIODevice::ReadOnly));
    const struct {
        const char* what;
        QByteArray bytes;
        bool opens;
    } cases[] = {
        {"a store of the model", good, true},
        {"text", QByteArray("no database at all\n").repeated(50), false},
        {"damaged", good.left(8192) + QByteArray(good.size() - 8192, '\x5a'), false},
        {"an empty file", QByteArray(), false},
        {"a database of another model", foreignFile.readAll(), false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ReplaceStoreFiles(c.bytes)) << c.what;
        QString error;
        auto store = CDStore::OpenReadOnly(path, ShelfModel(), &error);
        EXPECT_EQ(bool(store), c.opens) << c.what << ": " << error.toStdString();
        if (store) {
            CDContext context(*store);
            qint64 books = 0;
            ASSERT_TRUE(context.count("Book", {}, &books));
            // The sound store came from FilledStoreBytes, so it has books to count.
            EXPECT_GT(books, 0);
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.what;
        }
        // The store is closed before the file is read back, so any change it made on closing would
        // show.
        store.reset();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.bytes) << c.what;
        file.close();
        // No journal or set-aside file is made: Store is the only file of the name.
        EXPECT_EQ(QDir(folder).entryList({"Store*"}, QDir::Files), QStringList{"Store"}) << c.what;
    }
    QString error;
    // A missing file is refused and not created.
    EXPECT_FALSE(CDStore::OpenReadOnly(folder + "/Missing", ShelfModel(), &error));
    EXPECT_FALSE(QFile::exists(folder + "/Missing"));
    error.clear();
    // A null model is refused with this exact message.
    EXPECT_FALSE(CDStore::OpenReadOnly(path, nullptr, &error));
    EXPECT_EQ(error.toStdString(), "invalid model: none");
}

TEST_F(CDStoreTest, SoundFileOfAnotherModelIsRefusedAndLeftInPlace) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE Book (Z_PK INTEGER PRIMARY KEY, title TEXT)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    QString error;
    EXPECT_FALSE(CDStore::Open(path, ShelfModel(), &error));
    // The error names pages, a Book attribute of the model that the foreign table lacks.
    EXPECT_TRUE(error.contains("pages")) << error.toStdString();
    // A sound file of another model is refused, not treated as damaged: nothing is set aside.
    EXPECT_TRUE(QDir(folder).entryList({"Store.corrupt*"}).isEmpty());
}

} // namespace

TEST_F(CDStoreTest, BinaryAndBooleanValuesComeBackAsStored) {
    // Bytes after a 0 are kept: binary values travel by length, never as text.
    const QByteArray secret("$a\0b\xff\0", 6);
    CDObjectID withCover, emptyCover, noCover;
    {
        auto store = open();
        ASSERT_TRUE(store);
        CDContext context(*store);
        ASSERT_TRUE(context.insertObject("Book", {{"cover", secret}, {"lent", true}}, &withCover));
        // An empty cover is kept apart from the book with no cover at all.
        ASSERT_TRUE(context.insertObject("Book", {{"cover", QByteArray("")}, {"lent", false}}, &emptyCover));
        ASSERT_TRUE(context.insertObject("Book", {}, &noCover));
        ASSERT_TRUE(context.save(nullptr));
    }
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    struct Case {
        CDObjectID id;
        QVariant cover, lent;
    };
    for (const Case& c : {Case{withCover, secret, true}, Case{emptyCover, QByteArray(""), false},
                          Case{noCover, QVariant(), QVariant()}}) {
        QVariant cover, lent;
        ASSERT_TRUE(context.value(c.id, "cover", &cover));
        ASSERT_TRUE(context.value(c.id, "lent", &lent));
        // Both nullness and bytes are compared, since a null cover and an empty one give the same
        // empty byte array.
        EXPECT_EQ(cover.isNull(), c.cover.isNull()) << c.id.pk;
        EXPECT_EQ(cover.toByteArray(), c.cover.toByteArray()) << c.id.pk;
        // A stored boolean comes back typed as Bool, not as an integer; an unset one comes back
        // with no type.
        EXPECT_EQ(lent.typeId(), c.lent.isValid() ? QMetaType::Bool : QMetaType::UnknownType) << c.id.pk;
        EXPECT_EQ(lent, c.lent) << c.id.pk;
    }
}

TEST_F(CDStoreTest, FetchesTestNotEqualAndNullOnAttributesAndRelations) {
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    CDObjectID shelf, a, b, loose;
    ASSERT_TRUE(context.insertObject("Shelf", {}, &shelf));
    ASSERT_TRUE(context.insertObject("Book", {{"title", "a"}}, &a));
    ASSERT_TRUE(context.insertObject("Book", {{"title", "b"}}, &b));
    ASSERT_TRUE(context.insertObject("Book", {}, &loose));
    ASSERT_TRUE(context.addToRelation(shelf, "books", a));
    ASSERT_TRUE(context.addToRelation(shelf, "books", b));
    // A to-one relation is matched by the related object's ID wrapped in a QVariant.
    const QVariant onShelf = QVariant::fromValue(shelf);
    struct Case {
        const char* what;
        CDMatch match;
        std::vector<CDObjectID> found;
    };
    // NotEqual also matches null: title != a gives b and the untitled loose book, and "not on the
    // shelf" gives the book on no shelf.
    const std::vector<Case> cases = {
        {"title != a, null included", {{"title", "a", CDCompare::NotEqual}}, {b, loose}},
        {"title is null", {{"title", {}, CDCompare::IsNull}}, {loose}},
        {"on the shelf", {{"shelf", onShelf}}, {a, b}},
        {"not on the shelf", {{"shelf", onShelf, CDCompare::NotEqual}}, {loose}},
        {"on no shelf", {{"shelf", {}, CDCompare::IsNull}}, {loose}},
        {"on the shelf and not a", {{"shelf", onShelf}, {"title", "a", CDCompare::NotEqual}}, {b}},
    };
    for (const Case& c : cases) {
        std::vector<CDObjectID> found;
        ASSERT_TRUE(context.fetch("Book", c.match, &found)) << c.what;
        EXPECT_EQ(found, c.found) << c.what;
    }
    // A to-many relation is not a column of the entity, so it cannot be matched.
    EXPECT_FALSE(context.fetch("Shelf", {{"books", {}, CDCompare::IsNull}}, nullptr))
        << "to-many is no column";
    EXPECT_FALSE(context.fetch("Book", {{"nosuchkey", 1, CDCompare::NotEqual}}, nullptr));

    // The same match with the objects' values read along, unsaved ones included; a null stays null.
    ASSERT_TRUE(context.setValue(b, "pages", 12));
    std::vector<CDContext::FetchedObject> rows;
    // Each row carries the object's ID and the requested values; b's pages was set without a save
    // and is read as 12.
    ASSERT_TRUE(context.fetchValues("Book", {{"title", "a", CDCompare::NotEqual}}, {"title", "pages"}, &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, b);
    EXPECT_EQ(rows[0].values.value("title").toString(), "b");
    EXPECT_EQ(rows[0].values.value("pages").toLongLong(), 12);
    EXPECT_EQ(rows[1].id, loose);
    EXPECT_TRUE(rows[1].values.value("title").isNull());
    // Only attributes can be read as values, not relations.
    EXPECT_FALSE(context.fetchValues("Book", {}, {"title", "shelf"}, &rows)) << "a relation is no value";
    EXPECT_FALSE(context.fetchValues("Book", {}, {"nosuchkey"}, &rows));
}

TEST_F(CDStoreTest, DeletingFollowsTheDeleteRulesAndObserversHearOfEveryChange) {
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    std::vector<CDChanges> heard;
    // The returned token is what removeObserver takes.
    const int token = context.addObserver([&](const CDChanges& c) { heard.push_back(c); });
    CDObjectID shelf, book, note1, note2;
    ASSERT_TRUE(context.insertObject("Shelf", {}, &shelf));
    ASSERT_TRUE(context.insertObject("Book", {}, &book));
    ASSERT_TRUE(context.insertObject("Note", {}, &note1));
    ASSERT_TRUE(context.insertObject("Note", {}, &note2));
    ASSERT_TRUE(context.addToRelation(shelf, "books", book));
    ASSERT_TRUE(context.addToRelation(book, "notes", note1));
    ASSERT_TRUE(context.addToRelation(book, "notes", note2));
    ASSERT_TRUE(context.setValue(book, "title", "t"));
    ASSERT_TRUE(context.save(nullptr));
    // Each call is heard on its own: four inserts, three relation changes, each told as a change
    // to the to-one side, and the title, 8 in all; the save adds none.
    ASSERT_EQ(heard.size(), 8u);
    EXPECT_EQ(heard[0].inserted, std::vector<CDObjectID>{shelf});
    EXPECT_EQ(heard[4].changed, (std::vector<std::pair<CDObjectID, QString>>{{book, "shelf"}}));
    EXPECT_EQ(heard[7].changed, (std::vector<std::pair<CDObjectID, QString>>{{book, "title"}}));

    // Nullify: the shelf goes, its book stays without it.
    heard.clear();
    // Shelf's books has no delete rule, and the book is only cut loose from the shelf.
    ASSERT_TRUE(context.deleteObject(shelf));
    EXPECT_FALSE(context.exists(shelf));
    std::vector<CDObjectID> ids;
    ASSERT_TRUE(context.related(book, "shelf", &ids));
    EXPECT_TRUE(ids.empty());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].deleted, std::vector<CDObjectID>{shelf});
    // A single notification carries both the delete and the book's lost shelf.
    EXPECT_EQ(heard[0].changed, (std::vector<std::pair<CDObjectID, QString>>{{book, "shelf"}}));

    // Cascade: the book takes its notes along.
    heard.clear();
    ASSERT_TRUE(context.deleteObject(book));
    // The cascade is told once, the notes first and the book last.
    EXPECT_EQ(heard.at(0).deleted, (std::vector<CDObjectID>{note1, note2, book}));
    EXPECT_FALSE(context.deleteObject(book)) << "already gone";
    // The note went with the book, so reading it fails even with a null out pointer.
    EXPECT_FALSE(context.value(note1, "text", nullptr));
    ASSERT_TRUE(context.save(nullptr));

    context.removeObserver(token);
    ASSERT_TRUE(context.insertObject("Note", {}, nullptr));
    EXPECT_EQ(heard.size(), 1u) << "a removed observer hears nothing";
    // The rollback drops the note that the removed observer did not hear of.
    context.rollback();

    sqlite3* db = nullptr;
    // The file is read with SQLite itself, read-only, so the count is what the saves wrote and not
    // what the context holds.
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT (SELECT COUNT(*) FROM Shelf) + (SELECT COUNT(*) FROM Book) + "
                                 "(SELECT COUNT(*) FROM Note)",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 0) << "no rows left in the file";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(CDStoreTest, CopyIsASoundPrivateStoreWithTheSavedObjects) {
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    CDObjectID book;
    ASSERT_TRUE(context.insertObject("Book", {{"title", "copied"}, {"cover", QByteArray("\0x", 2)}}, &book));
    ASSERT_TRUE(context.save(nullptr));
    const QString copyPath = folder + "/Export";
    QFile old(copyPath);
    // A file already at the target is replaced by the copy.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older export the copy replaces");
    old.close();
    QString error;
    ASSERT_TRUE(store->copyTo(copyPath, &error)) << error.toStdString();
    EXPECT_FALSE(store->copyTo(folder + "/no/such/folder/Export", &error));
    EXPECT_FALSE(error.isEmpty());
    // No file named Export.<something> is left, neither after the copy that worked nor after the
    // one that failed.
    EXPECT_EQ(QDir(folder).entryList({"Export.*"}, QDir::Files), QStringList()) << "no temporary left";
    struct stat st {};
    ASSERT_EQ(::stat(copyPath.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QString why;
    auto copy = CDStore::Open(copyPath, ShelfModel(), &why);
    ASSERT_TRUE(copy) << why.toStdString();
    // The copy opens as a sound store and keeps the identifier, so the object ID from the original
    // names the same book in it.
    EXPECT_TRUE(copy->setAsidePath().isEmpty());
    EXPECT_EQ(copy->identifier(), store->identifier());
    CDContext copied(*copy);
    QVariant title, cover;
    ASSERT_TRUE(copied.value(book, "title", &title));
    ASSERT_TRUE(copied.value(book, "cover", &cover));
    EXPECT_EQ(title.toString(), "copied");
    EXPECT_EQ(cover.toByteArray(), QByteArray("\0x", 2));
}

namespace {

// Folders inside folders: one entity related to itself, so relations can run deep or in a circle.
std::shared_ptr<const CDModel> FolderModel() {
    // Folder's parent and subfolders are each other's inverses; deleting a folder cascades down
    // through its subfolders.
    return std::make_shared<const CDModel>(std::vector<CDEntity>{
        CDEntity{"Folder",
                 {{"label", CDAttributeType::String}},
                 {CDRelation{"parent", "Folder", false, "subfolders"},
                  CDRelation{"subfolders", "Folder", true, "parent", CDDeleteRule::Cascade}}}});
}

} // namespace

TEST_F(CDStoreTest, CascadesThroughCirclesAndDeepChainsEnd) {
    QString error;
    auto store = CDStore::Open(path, FolderModel(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    CDContext context(*store);
    CDObjectID a, b, kept;
    ASSERT_TRUE(context.insertObject("Folder", {}, &a));
    ASSERT_TRUE(context.insertObject("Folder", {}, &b));
    ASSERT_TRUE(context.insertObject("Folder", {}, &kept));
    ASSERT_TRUE(context.setRelated(a, "parent", b));
    // a and b are now each other's parent, a circle that the cascade from a has to end.
    ASSERT_TRUE(context.setRelated(b, "parent", a));
    std::vector<CDObjectID> deleted;
    context.addObserver(
        [&](const CDChanges& c) { deleted.insert(deleted.end(), c.deleted.begin(), c.deleted.end()); });
    ASSERT_TRUE(context.deleteObject(a));
    EXPECT_EQ(deleted, (std::vector<CDObjectID>{b, a})) << "each object once, members first";
    EXPECT_TRUE(context.exists(kept));

    // A long chain, made in SQL, which is quicker than one call per object.
    constexpr int kDepth = 5000;
    CDObjectID root;
    ASSERT_TRUE(context.insertObject("Folder", {}, &root));
    // Worked: if root's key is 10, this inserts keys 11 to 5010, each with the one before it as
    // parent, so the chain hangs from root.
    const QString chain =
        QStringLiteral("INSERT INTO Folder (Z_PK, parent) WITH RECURSIVE n(i) AS (SELECT %1 "
                       "UNION ALL SELECT i + 1 FROM n WHERE i < %2) SELECT i, i - 1 FROM n")
            .arg(root.pk + 1)
            .arg(root.pk + kDepth);
    // Written through the connection rather than the context, so no observer hears of these
    // inserts.
    ASSERT_TRUE(CDStatement::Exec(store->connection(), chain.toUtf8().constData(), nullptr));
    deleted.clear();
    ASSERT_TRUE(context.deleteObject(root));
    // The 5000 chained folders and the root are all deleted.
    EXPECT_EQ(deleted.size(), size_t(kDepth) + 1);
    qint64 left = -1;
    ASSERT_TRUE(context.count("Folder", {}, &left));
    // Only kept is left.
    EXPECT_EQ(left, 1);
}

TEST_F(CDStoreTest, ACascadeRefusedHalfwayLeavesEveryObjectAndEarlierChange) {
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    CDObjectID shelf, book, note1, note2;
    ASSERT_TRUE(context.insertObject("Shelf", {}, &shelf));
    ASSERT_TRUE(context.insertObject("Book", {{"title", "t"}}, &book));
    ASSERT_TRUE(context.insertObject("Note", {}, &note1));
    ASSERT_TRUE(context.insertObject("Note", {}, &note2));
    ASSERT_TRUE(context.addToRelation(shelf, "books", book));
    ASSERT_TRUE(context.addToRelation(book, "notes", note1));
    ASSERT_TRUE(context.addToRelation(book, "notes", note2));
    ASSERT_TRUE(context.save(nullptr));
    ASSERT_TRUE(context.setValue(book, "title", "unsaved"));
    // The second note cannot go, after the first one went.
    const QString trigger =
        QStringLiteral("CREATE TEMP TRIGGER keep BEFORE DELETE ON Note WHEN OLD.Z_PK = %1 "
                       "BEGIN SELECT RAISE(ABORT, 'kept'); END")
            .arg(note2.pk);
    // A temporary trigger on the store's own connection aborts any delete of the second note.
    ASSERT_TRUE(CDStatement::Exec(store->connection(), trigger.toUtf8().constData(), nullptr));
    int heard = 0;
    context.addObserver([&](const CDChanges&) { ++heard; });
    // The && runs the book's delete only after the shelf's worked; the book's cascade then fails
    // at the second note.
    EXPECT_FALSE(context.deleteObject(shelf) && context.deleteObject(book));
    // The failed cascade tells observers nothing.
    EXPECT_EQ(heard, 1) << "only the shelf's delete was told";
    for (const CDObjectID& id : {book, note1, note2})
        EXPECT_TRUE(context.exists(id)) << id.pk;
    QVariant title;
    ASSERT_TRUE(context.value(book, "title", &title));
    // The book's change made before the failed delete is kept.
    EXPECT_EQ(title.toString(), "unsaved");
    ASSERT_TRUE(CDStatement::Exec(store->connection(), "DROP TRIGGER keep", nullptr));
    // After the trigger is gone the context saves normally, so the failure did not leave it
    // unusable.
    ASSERT_TRUE(context.save(nullptr));
}

TEST_F(CDStoreTest, AnObserverRemovedWhileOthersAreToldIsNotCalledAgain) {
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    // The later observer's owner goes away when the first one hears of a change.
    auto owner = std::make_unique<int>(0);
    int* counter = owner.get();
    int victim = 0;
    // The first observer removes the second one and frees the counter it writes to; the second
    // must not be called in that same round.
    context.addObserver([&](const CDChanges&) {
        context.removeObserver(victim);
        owner.reset();
    });
    // victim is captured by reference, so it is set here before any change gives the first
    // observer a reason to read it.
    victim = context.addObserver([counter](const CDChanges&) { ++*counter; });
    // One that removes itself and changes the store from inside its call.
    int self = 0;
    int selfCalls = 0;
    // self is likewise set before the observer can run and remove itself.
    self = context.addObserver([&](const CDChanges& c) {
        ++selfCalls;
        context.removeObserver(self);
        if (!c.inserted.empty())
            context.deleteObject(c.inserted.front());
    });
    CDObjectID book;
    ASSERT_TRUE(context.insertObject("Book", {}, &book));
    // The self-removing observer deleted the book from inside the insert's notification.
    EXPECT_FALSE(context.exists(book));
    // Removed before its own delete was told, it ran once.
    EXPECT_EQ(selfCalls, 1);
    ASSERT_TRUE(context.insertObject("Book", {}, &book));
    // With no observer left deleting, the second book stays.
    EXPECT_TRUE(context.exists(book));
}

TEST_F(CDStoreTest, ACopyOntoItselfOrAnUnfitPlaceLeavesTheStoreWorking) {
    auto store = open();
    ASSERT_TRUE(store);
    auto context = std::make_unique<CDContext>(*store);
    ASSERT_TRUE(context->insertObject("Book", {{"title", "saved"}}, nullptr));
    ASSERT_TRUE(context->save(nullptr));
    QFile aFile(folder + "/aFile");
    ASSERT_TRUE(aFile.open(QIODevice::WriteOnly));
    aFile.close();
    ASSERT_TRUE(QDir().mkpath(folder + "/aFolder"));
    QString error;
    // The targets: the store's own path, the same file spelled with "./", an existing folder, and
    // a path under a plain file.
    for (const QString& target : {path, folder + "/./Store", folder + "/aFolder", folder + "/aFile/Export"})
        EXPECT_FALSE(store->copyTo(target, &error)) << target.toStdString();
    // Hidden entries are included, so no temporary of any name is left beside the store or the
    // folder.
    EXPECT_EQ(QDir(folder).entryList({"Store.*", "aFolder.*"}, QDir::AllEntries | QDir::Hidden),
              QStringList())
        << "no temporary left";
    ASSERT_TRUE(context->insertObject("Book", {{"title", "unsaved"}}, nullptr));

    // The copy holds what was saved, not what a rollback may still drop.
    ASSERT_TRUE(store->copyTo(folder + "/Export", &error)) << error.toStdString();
    ASSERT_TRUE(context->save(nullptr));
    context.reset();
    store.reset();
    // The store ends with 2 books, the saved one and the one saved after the copy; the copy has 1.
    for (const auto& [file, expected] : {std::pair{path, 2LL}, std::pair{folder + "/Export", 1LL}}) {
        auto reopened = CDStore::Open(file, ShelfModel(), &error);
        ASSERT_TRUE(reopened) << error.toStdString();
        EXPECT_TRUE(reopened->setAsidePath().isEmpty());
        CDContext c(*reopened);
        qint64 books = 0;
        ASSERT_TRUE(c.count("Book", {}, &books));
        EXPECT_EQ(books, expected) << file.toStdString();
    }
}

TEST_F(CDStoreTest, ASecondStoreOnTheFileOpensAndReadsWhileTheFirstHasUnsavedChanges) {
    auto first = open();
    ASSERT_TRUE(first);
    CDContext writer(*first);
    CDObjectID saved;
    ASSERT_TRUE(writer.insertObject("Book", {{"title", "saved"}}, &saved));
    ASSERT_TRUE(writer.save(nullptr));
    ASSERT_TRUE(writer.setValue(saved, "title", "unsaved"));

    // A second store opens on the same file while the first one's context still has an unsaved
    // change.
    auto second = open();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->identifier(), first->identifier());
    CDContext reader(*second);
    QVariant title;
    ASSERT_TRUE(reader.value(saved, "title", &title));
    // The reader sees the saved title, not the writer's unsaved one.
    EXPECT_EQ(title.toString(), "saved");
    ASSERT_TRUE(writer.save(nullptr));
    ASSERT_TRUE(reader.value(saved, "title", &title));
    // Once the writer saves, the reader sees the new title.
    EXPECT_EQ(title.toString(), "unsaved");
}

TEST_F(CDStoreTest, AStoreKilledInTheMiddleOfAChangeReopensAsLastSaved) {
    std::vector<CDObjectID> books;
    {
        auto store = open();
        ASSERT_TRUE(store);
        CDContext context(*store);
        for (int i = 0; i < 200; ++i) {
            CDObjectID book;
            ASSERT_TRUE(context.insertObject("Book", {{"title", QString(300, QChar(u'a'))}}, &book));
            books.push_back(book);
        }
        ASSERT_TRUE(context.save(nullptr));
    }
    // The parent's store has closed, so the child opens the file on its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program changes every book; its small cache pushes the changes into the file before they
        // are saved, and it dies there.
        QString error;
        auto store = CDStore::Open(path, ShelfModel(), &error);
        // A one-page cache makes the changes spill into the file before any save, which leaves the
        // journal the parent checks for.
        if (!store || !CDStatement::Exec(store->connection(), "PRAGMA cache_size = 1", nullptr))
            _exit(2);
        CDContext context(*store);
        CDObjectID shelf;
        context.insertObject("Shelf", {}, &shelf);
        for (const CDObjectID& book : books)
            context.setValue(book, "title", QString(1000, QChar(u'b')));
        context.deleteObject(books.front());
        // Killed with no cleanup; _exit(3) is reached only if the signal does not end the process.
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(QFile::exists(path + "-journal")) << "the change was under way in the file";

    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->setAsidePath().isEmpty()) << "a store with a journal to replay is not damaged";
    CDContext context(*store);
    qint64 shelves = -1;
    ASSERT_TRUE(context.count("Shelf", {}, &shelves));
    // The shelf the child inserted is undone by the journal.
    EXPECT_EQ(shelves, 0);
    for (const CDObjectID& book : books) {
        QVariant title;
        ASSERT_TRUE(context.value(book, "title", &title)) << book.pk;
        // Every book has its 300-character title again, not the child's 1000-character one.
        EXPECT_EQ(title.toString(), QString(300, QChar(u'a'))) << book.pk;
    }
}

TEST_F(CDStoreTest, ObserversHearDroppedChangesUndone) {
    auto store = open();
    ASSERT_TRUE(store);
    auto context = std::make_unique<CDContext>(*store);
    CDObjectID book, note;
    ASSERT_TRUE(context->insertObject("Book", {{"title", "saved"}}, &book));
    ASSERT_TRUE(context->insertObject("Note", {}, &note));
    ASSERT_TRUE(context->save(nullptr));
    std::vector<CDChanges> heard;
    context->addObserver([&](const CDChanges& c) { heard.push_back(c); });

    CDObjectID added, addedAndGone;
    ASSERT_TRUE(context->insertObject("Book", {}, &added));
    ASSERT_TRUE(context->insertObject("Book", {}, &addedAndGone));
    ASSERT_TRUE(context->setValue(book, "title", "a"));
    ASSERT_TRUE(context->setValue(book, "title", "b"));
    ASSERT_TRUE(context->setValue(added, "title", "new"));
    ASSERT_TRUE(context->deleteObject(note));
    ASSERT_TRUE(context->deleteObject(addedAndGone));
    heard.clear();
    context->rollback();
    // The rollback is told as one net undo: added, inserted unsaved, is told as deleted; the
    // deleted note as inserted; book's title once for two changes; addedAndGone, inserted and
    // deleted, in neither list.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].deleted, std::vector<CDObjectID>{added});
    EXPECT_EQ(heard[0].inserted, std::vector<CDObjectID>{note});
    EXPECT_EQ(heard[0].changed, (std::vector<std::pair<CDObjectID, QString>>{{book, "title"}}));

    // Saved changes are not undone by a later rollback, and an ending context tells no one.
    ASSERT_TRUE(context->setValue(book, "title", "kept"));
    ASSERT_TRUE(context->save(nullptr));
    heard.clear();
    context->rollback();
    ASSERT_TRUE(context->setValue(book, "title", "dropped"));
    context.reset();
    // The one notification is the change to dropped; the rollback after the save and the end of
    // the context with an unsaved change told nothing.
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(CDStoreTest, ACopyReplacingAFileThatDiedMidChangeIsNotUndoneByItsJournal) {
    const QString target = folder + "/Export";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An older database at the target dies in the middle of a change, leaving its journal beside it.
        sqlite3* db = nullptr;
        // The target gets 2000 rows, and with a one-page cache the update spills into the file;
        // the kill then leaves its journal beside it.
        if (sqlite3_open(target.toUtf8().constData(), &db) != SQLITE_OK ||
            sqlite3_exec(
                db,
                "CREATE TABLE t (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                "WHERE i < 2000) INSERT INTO t SELECT randomblob(200) FROM n; PRAGMA cache_size = 1; "
                "BEGIN; UPDATE t SET x = randomblob(200);",
                nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(2);
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_TRUE(QFile::exists(target + "-journal"));

    auto store = open();
    ASSERT_TRUE(store);
    {
        CDContext context(*store);
        ASSERT_TRUE(context.insertObject("Book", {{"title", "exported"}}, nullptr));
        ASSERT_TRUE(context.save(nullptr));
    }
    QString error;
    // Copied over the file with the leftover journal.
    ASSERT_TRUE(store->copyTo(target, &error)) << error.toStdString();
    auto copy = CDStore::Open(target, ShelfModel(), &error);
    ASSERT_TRUE(copy) << error.toStdString();
    // Opening the copy does not replay the old journal into it, so it is sound and not set aside.
    EXPECT_TRUE(copy->setAsidePath().isEmpty()) << "the copy is sound";
    CDContext copied(*copy);
    qint64 books = 0;
    ASSERT_TRUE(copied.count("Book", {}, &books));
    // The copy holds the one book saved here.
    EXPECT_EQ(books, 1);
}

TEST_F(CDStoreTest, CopiesMadeWhileAnotherThreadSavesAreSound) {
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    // Ends the writer before the context it saves through, also when an assertion returns early.
    struct Writer {
        std::atomic<bool> done{false};
        std::thread thread;
        ~Writer() {
            done = true;
            if (thread.joinable())
                thread.join();
        }
    } writer;
    writer.thread = std::thread([&] {
        // Bounded at 2000 rounds; done ends it sooner.
        for (int i = 0; !writer.done && i < 2000; ++i) {
            CDObjectID book;
            context.insertObject("Book", {{"title", QString(500, QChar(u'w'))}}, &book);
            context.save(nullptr);
        }
    });
    for (int i = 0; i < 10; ++i) {
        const QString copyPath = folder + QStringLiteral("/Copy%1").arg(i);
        QString error;
        // Each copy is taken while the other thread may be saving, and each has to open without
        // being set aside.
        ASSERT_TRUE(store->copyTo(copyPath, &error)) << error.toStdString();
        auto copy = CDStore::Open(copyPath, ShelfModel(), &error);
        ASSERT_TRUE(copy) << error.toStdString();
        EXPECT_TRUE(copy->setAsidePath().isEmpty()) << i;
    }
}

// A commit that meets a full disk makes SQLite end the transaction: the changes must stay unsaved (seen by
// fetches, under the same identifiers) and a save once there is room writes each of them once.
TEST_F(CDStoreTest, ChangesACommitCouldNotWriteStayUnsavedAndAreSavedOnceThereIsRoom) {
    testenv::SmallTmpfs disk;
    std::string why;
    // The small tmpfs is mounted on the test's folder so it can be filled; the test is skipped
    // when it cannot be mounted.
    if (!disk.Mount(folder.toStdString(), 512, &why))
        GTEST_SKIP() << why;
    const QByteArray cover(128 * 1024, 'c'); // makes the file grow, so the commit needs room
    CDObjectID shelf, kept, doomed, note, added, addedAndGone;
    {
        auto store = open();
        ASSERT_TRUE(store);
        CDContext context(*store);
        ASSERT_TRUE(context.insertObject("Shelf", {{"label", "s"}}, &shelf));
        ASSERT_TRUE(context.insertObject("Book", {{"title", "kept"}, {"pages", 1}}, &kept));
        ASSERT_TRUE(context.insertObject("Book", {{"title", "doomed"}}, &doomed));
        ASSERT_TRUE(context.insertObject("Note", {{"text", "goes with doomed"}}, &note));
        ASSERT_TRUE(context.addToRelation(doomed, "notes", note));
        ASSERT_TRUE(context.save(nullptr));
        std::vector<CDChanges> heard;
        // Added after the first save, so only the changes below are heard.
        context.addObserver([&](const CDChanges& c) { heard.push_back(c); });

        ASSERT_TRUE(context.insertObject("Book", {{"title", "added"}, {"cover", cover}}, &added));
        ASSERT_TRUE(context.setRelated(added, "shelf", shelf));
        ASSERT_TRUE(context.setValue(kept, "pages", 2));
        ASSERT_TRUE(context.deleteObject(doomed));
        ASSERT_TRUE(context.insertObject("Book", {{"title", "added and gone"}}, &addedAndGone));
        ASSERT_TRUE(context.deleteObject(addedAndGone));
        heard.clear();
        // Fill takes the space left, so the save cannot write.
        ASSERT_TRUE(disk.Fill());

        // Two failing saves show that the first failure leaves the changes ready for another try.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            QString error;
            EXPECT_FALSE(context.save(&error));
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(context.hasChanges());
            QVariant v;
            ASSERT_TRUE(context.value(added, "title", &v)) << "a new object keeps its identifier";
            EXPECT_EQ(v.toString(), "added");
            ASSERT_TRUE(context.value(kept, "pages", &v));
            EXPECT_EQ(v.toLongLong(), 2);
            EXPECT_FALSE(context.exists(doomed));
            EXPECT_FALSE(context.exists(note));
            EXPECT_FALSE(context.exists(addedAndGone));
        }
        EXPECT_TRUE(heard.empty()) << "nothing was undone";

        ASSERT_TRUE(disk.Free());
        QString error;
        ASSERT_TRUE(context.save(&error)) << error.toStdString();
        EXPECT_FALSE(context.hasChanges());
        // A second save finds nothing left to write and succeeds.
        EXPECT_TRUE(context.save(&error)) << "nothing left to write";
    }
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    std::vector<CDObjectID> books;
    ASSERT_TRUE(context.fetch("Book", {}, &books));
    // kept and added remain; doomed went with its note, and addedAndGone never reached the file.
    EXPECT_EQ(books, (std::vector<CDObjectID>{kept, added}));
    QVariant v;
    ASSERT_TRUE(context.value(kept, "pages", &v));
    EXPECT_EQ(v.toLongLong(), 2);
    ASSERT_TRUE(context.value(added, "cover", &v));
    EXPECT_EQ(v.toByteArray(), cover);
    std::vector<CDObjectID> onShelf;
    ASSERT_TRUE(context.related(shelf, "books", &onShelf));
    EXPECT_EQ(onShelf, std::vector<CDObjectID>{added});
    qint64 notes = -1;
    ASSERT_TRUE(context.count("Note", {}, &notes));
    EXPECT_EQ(notes, 0);
    CDObjectID next;
    ASSERT_TRUE(context.insertObject("Book", {}, &next));
    EXPECT_GT(next.pk, addedAndGone.pk) << "a key given out before the failed commit is not given again";
}

// Edits made between failed saves on a disk that stays full (an object edited again, one inserted before the
// failure deleted, one inserted and deleted, a cascade) all reach the file once there is room.
TEST_F(CDStoreTest, EditsBetweenFailedSavesAreAllSavedOnceThereIsRoom) {
    testenv::SmallTmpfs disk;
    std::string why;
    if (!disk.Mount(folder.toStdString(), 512, &why))
        GTEST_SKIP() << why;
    const QByteArray cover(128 * 1024, 'c');
    CDObjectID shelf, kept, doomed, note, added, temp, brief;
    {
        auto store = open();
        ASSERT_TRUE(store);
        CDContext context(*store);
        ASSERT_TRUE(context.insertObject("Shelf", {{"label", "s"}}, &shelf));
        ASSERT_TRUE(context.insertObject("Book", {{"title", "kept"}, {"pages", 1}}, &kept));
        ASSERT_TRUE(context.insertObject("Book", {{"title", "doomed"}}, &doomed));
        ASSERT_TRUE(context.insertObject("Note", {{"text", "goes with doomed"}}, &note));
        ASSERT_TRUE(context.addToRelation(doomed, "notes", note));
        ASSERT_TRUE(context.save(nullptr));

        ASSERT_TRUE(context.insertObject("Book", {{"title", "added"}, {"cover", cover}}, &added));
        ASSERT_TRUE(context.setRelated(added, "shelf", shelf));
        ASSERT_TRUE(context.insertObject("Book", {{"title", "temp"}}, &temp));
        ASSERT_TRUE(context.setRelated(kept, "shelf", shelf));
        ASSERT_TRUE(disk.Fill());
        QString error;
        // The first save on the full disk fails with the changes before it unsaved.
        ASSERT_FALSE(context.save(&error));

        ASSERT_TRUE(context.setValue(added, "title", "again"));
        ASSERT_TRUE(context.setRelated(kept, "shelf", {}));
        ASSERT_TRUE(context.deleteObject(temp));
        ASSERT_TRUE(context.insertObject("Book", {{"title", "brief"}}, &brief));
        ASSERT_TRUE(context.deleteObject(brief));
        // Deleting a saved object needs room in the journal: refused, the earlier edits stay.
        const bool deleted = context.deleteObject(doomed);
        QVariant v;
        ASSERT_TRUE(context.value(added, "title", &v));
        EXPECT_EQ(v.toString(), "again");
        EXPECT_FALSE(context.exists(temp));
        ASSERT_FALSE(context.save(&error));
        ASSERT_FALSE(context.save(&error));
        EXPECT_TRUE(context.hasChanges());

        ASSERT_TRUE(disk.Free());
        // If the delete was refused on the full disk, it is made again now there is room.
        if (!deleted)
            ASSERT_TRUE(context.deleteObject(doomed));
        ASSERT_TRUE(context.save(&error)) << error.toStdString();
    }
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    std::vector<CDObjectID> books;
    ASSERT_TRUE(context.fetch("Book", {}, &books));
    // temp and brief were deleted between the failed saves, and doomed is deleted once there is
    // room, so only kept and added are left.
    EXPECT_EQ(books, (std::vector<CDObjectID>{kept, added}));
    QVariant v;
    ASSERT_TRUE(context.value(added, "title", &v));
    EXPECT_EQ(v.toString(), "again");
    std::vector<CDObjectID> onShelf;
    ASSERT_TRUE(context.related(shelf, "books", &onShelf));
    // kept's shelf was cleared after the failure, so only added is on the shelf.
    EXPECT_EQ(onShelf, std::vector<CDObjectID>{added});
    qint64 notes = -1;
    ASSERT_TRUE(context.count("Note", {}, &notes));
    EXPECT_EQ(notes, 0);
}

// The write-back itself meets the full disk (another file took the room a dropped transaction freed): the
// edits stay kept aside, new edits are refused rather than made on the saved state, and the save once there
// is room writes the kept edits.
TEST_F(CDStoreTest, EditsThatCannotBeWrittenBackWaitForRoom) {
    testenv::SmallTmpfs disk;
    std::string why;
    if (!disk.Mount(folder.toStdString(), 512, &why))
        GTEST_SKIP() << why;
    auto store = open();
    ASSERT_TRUE(store);
    CDContext context(*store);
    std::vector<CDObjectID> saved(200);
    for (CDObjectID& id : saved)
        ASSERT_TRUE(context.insertObject("Book", {{"title", QString(200, 's')}}, &id));
    ASSERT_TRUE(context.save(nullptr));

    CDObjectID added;
    ASSERT_TRUE(context.insertObject("Book", {{"title", "added"}, {"cover", QByteArray(128 * 1024, 'c')}}, &added));
    ASSERT_TRUE(context.setValue(saved.front(), "pages", 7));
    ASSERT_TRUE(disk.Fill());
    QString error;
    ASSERT_FALSE(context.save(&error));
    ASSERT_TRUE(context.exists(added));
    // Fill again to take the room the failed save gave back.
    ASSERT_TRUE(disk.Fill());
    // A saved object on a page the journal does not hold yet: SQLite drops the transaction.
    EXPECT_FALSE(context.setValue(saved[100], "pages", 9));
    ASSERT_TRUE(disk.Fill());

    EXPECT_TRUE(context.hasChanges());
    // After the transaction is dropped, new edits are refused rather than made on the saved state.
    EXPECT_FALSE(context.setValue(saved.front(), "title", "made on the saved state"));
    CDObjectID other;
    EXPECT_FALSE(context.insertObject("Book", {{"title", "other"}}, &other));
    EXPECT_FALSE(context.save(&error));
    EXPECT_FALSE(error.isEmpty());

    ASSERT_TRUE(disk.Free());
    // With room, the kept edits are written: added, and pages 7 on the first book, but neither
    // refused edit.
    ASSERT_TRUE(context.save(&error)) << error.toStdString();
    QVariant v;
    ASSERT_TRUE(context.value(added, "title", &v));
    EXPECT_EQ(v.toString(), "added");
    ASSERT_TRUE(context.value(saved.front(), "pages", &v));
    EXPECT_EQ(v.toLongLong(), 7);
    ASSERT_TRUE(context.value(saved.front(), "title", &v));
    EXPECT_EQ(v.toString(), QString(200, 's'));
    ASSERT_TRUE(context.value(saved[100], "pages", &v));
    EXPECT_TRUE(v.isNull());
    qint64 books = 0;
    ASSERT_TRUE(context.count("Book", {}, &books));
    // 201 books: the 200 saved and added, without the refused other.
    EXPECT_EQ(books, 201);
}
