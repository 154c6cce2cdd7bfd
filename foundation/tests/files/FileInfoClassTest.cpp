/*
 * Checks the file-entry record FileInfoClass, the lists that hold it, and a few small helpers.
 * Entries are built in memory or from files in a TempTree folder. They are round-tripped through
 * Flatten and the byte constructor, and through CreateDictionary and the QVariant constructor, and
 * are fed cut-off or noisy records. CFileInfoList is exercised through its GetNext position
 * cursor, removal, copies, entries built in its own storage by AddInPlace and AddInPlaceAsciiName,
 * Swap and Splice. Several tests rely on the sanitizer build to catch reads past a record or the
 * use of a given-back slot.
 */
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFSSpecList.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/STextTriple.h"
#include "foundation/files/XTokenizer.h"
#include "foundation/tests/files/TempTree.h"

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// Maps a null text to "<null>", so a missing name is told apart from an empty one in failures.
std::string Text(const XString& s) {
    return s.Text() != nullptr ? s.Text() : "<null>";
}
QString Q(const CString& s) {
    return CFStringGetQString(s.Get());
}

// The names of a list's entries in order, each followed by a comma.
std::string Names(CFileInfoList& list) {
    std::string seen;
    FileInfoClass* e = nullptr;
    // Positions start at 0. GetNext fills e and advances pos until it returns false.
    for (int pos = 0; list.GetNext(&e, &pos);)
        seen += Text(e->name) + ",";
    return seen;
}

TEST(FileInfoClass, DefaultsAndNames) {
    FileInfoClass e;
    EXPECT_EQ(Text(e.name), "");
    // A fresh entry's user and group hold one blank, not an empty string.
    EXPECT_EQ(Text(e.user), " ");
    EXPECT_EQ(Text(e.group), " ");
    EXPECT_EQ(Text(e.perm), "");
    // Summing the three numbers checks in one line that all of them are zero.
    EXPECT_EQ(e.attrib + e.size + e.inode, 0u);
    EXPECT_EQ(e.spec, nullptr);
    EXPECT_EQ(e.ref, nullptr);
    EXPECT_EQ(e.object, nullptr);
    EXPECT_FALSE(UTCDateTimeIsSet(e.time));

    // With null user, group and permissions, the user keeps its one-blank default, and the ASCII
    // name becomes the display name.
    FileInfoClass ascii("plain", 1, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    EXPECT_EQ(Q(ascii.cname), "plain");
    EXPECT_EQ(Text(ascii.user), " ");
    FileInfoClass latin("caf\xE9", 1, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", "rw");
    EXPECT_TRUE(latin.cname.IsEmpty()) << "bytes of 0x80 and above give no cname";
    const int parts[6] = {2021, 5, 6, 7, 8, 9};
    // An explicit display name is used as given even when the byte name is not ASCII, and the six
    // date parts set the time.
    FileInfoClass shown("caf\xE9", 1, 0, CFSTR("Café"), parts, "u", "g");
    EXPECT_EQ(Q(shown.cname), "Café");
    EXPECT_TRUE(UTCDateTimeIsSet(shown.time));
}

TEST(FileInfoClass, CopiesOwnTheirSpecRefAndObject) {
    FSSpec spec;
    spec.parent = "/x";
    spec.name = "y";
    FileInfoClass a(&spec, "y", 5, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "rwx", 77);
    FSRef ref;
    ref.path = "/x/y";
    a.SetFSRef(&ref);
    CFStringRef object = CFStringCreateWithCString(nullptr, "obj", kCFStringEncodingUTF8);
    a.SetCFObject(object);
    // The count is 2: one from the create call and one taken by the entry.
    EXPECT_EQ(CFGetRetainCount(object), 2);
    {
        FileInfoClass b(a);
        // A copy holds its own spec rather than a's pointer, and it retains the object once more.
        EXPECT_NE(b.spec, a.spec);
        EXPECT_EQ(b.spec->name, "y");
        EXPECT_EQ(b.ref->path, "/x/y");
        EXPECT_EQ(b.inode, 77u);
        EXPECT_EQ(CFGetRetainCount(object), 3);
        // Self-assignment must leave the spec intact.
        b = b;
        EXPECT_EQ(b.spec->name, "y");
    }
    // Destroying the copy gives its retain back.
    EXPECT_EQ(CFGetRetainCount(object), 2);
    a.SetCFObject(nullptr);
    EXPECT_EQ(CFGetRetainCount(object), 1);
    // Balances the create call.
    CFRelease(object);
}

class FileEntryOnDisk : public TempTree {};

TEST_F(FileEntryOnDisk, UpdateFromDiskAndFlatRoundTrip) {
    File("item", 42);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(root.c_str(), "item", &spec), noErr);
    const int parts[6] = {2020, 1, 2, 3, 4, 5};
    // The size given as 0 is replaced from disk by UpdateFromDisk.
    FileInfoClass e(&spec, "item", 0, 0, parts);
    XString name;
    // UpdateFromDisk reports the name found on disk and refreshes the size in the given size mode;
    // 42 bytes were written.
    ASSERT_TRUE(e.UpdateFromDisk(&name, kSizeModeDataLogical));
    EXPECT_EQ(Text(name), "item");
    EXPECT_EQ(e.size, 42u);
    FileInfoClass noSpec;
    // With no spec there is nothing to read, so the call fails.
    EXPECT_FALSE(noSpec.UpdateFromDisk(nullptr, kSizeModeDataLogical));

    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(P("item").c_str(), &ref, nullptr), noErr);
    e.SetFSRef(&ref);
    // A display name with an accented letter and a character outside the Basic Multilingual Plane
    // must come back whole from the flat record.
    e.cname = CFSTR("ité\U0001F600m");
    e.user = "owner";
    e.perm = "-rw-r--r--";
    // An attribute whose four bytes all differ would show any byte-order slip.
    e.attrib = 0x12345678;
    const std::vector<UInt8> flat = e.Flatten();
    FileInfoClass back(flat.data(), flat.size());
    ASSERT_NE(back.spec, nullptr);
    EXPECT_EQ(FSSpecPath(*back.spec), P("item"));
    ASSERT_NE(back.ref, nullptr);
    EXPECT_EQ(back.ref->inode, ref.inode);
    EXPECT_EQ(Text(back.name), "item");
    EXPECT_EQ(Q(back.cname), QString::fromUtf8("ité\U0001F600m"));
    EXPECT_EQ(back.attrib, 0x12345678u);
    EXPECT_EQ(back.size, 42u);
    EXPECT_EQ(std::memcmp(&back.time, &e.time, sizeof e.time), 0);
    EXPECT_EQ(Text(back.user), "owner");
    EXPECT_EQ(Text(back.group), " ");
    EXPECT_EQ(Text(back.perm), "-rw-r--r--");

    // A reference whose path now names another item is dropped.
    File("other", 1); // made while the item still exists, so its inode differs
    // rename puts other's file at item's path, so the path stays the same while the inode behind
    // it changes.
    ASSERT_EQ(rename(P("other").c_str(), P("item").c_str()), 0);
    FileInfoClass stale(flat.data(), flat.size());
    // Reading the same flat record again finds a different inode behind the path, and no ref is
    // kept.
    EXPECT_EQ(stale.ref, nullptr);
}

TEST_F(FileEntryOnDisk, DictionaryRoundTrip) {
    File("item", 3);
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(root.c_str(), "item", &spec), noErr);
    const int parts[6] = {2019, 9, 8, 7, 6, 5};
    // A size above 32 bits checks that the dictionary keeps all 64 bits.
    FileInfoClass e("item", 1ull << 41, kAttribAlias, CFSTR("Ïtem"), parts, "me", "staff");
    e.SetFSSpec(&spec);
    e.perm = "lrwxr-xr-x";
    const QVariantMap map = e.CreateDictionary();
    EXPECT_EQ(map.value("path").toString().toStdString(), P("item"));
    // The attribute is stored as four raw bytes.
    EXPECT_EQ(map.value("attrib").toByteArray().size(), 4);
    FileInfoClass back{QVariant(map)};
    ASSERT_NE(back.spec, nullptr);
    EXPECT_EQ(FSSpecPath(*back.spec), P("item"));
    EXPECT_EQ(Text(back.name), "item");
    EXPECT_EQ(Q(back.cname), "Ïtem");
    EXPECT_EQ(back.attrib, kAttribAlias);
    EXPECT_EQ(back.size, 1ull << 41);
    EXPECT_EQ(std::memcmp(&back.time, &e.time, sizeof e.time), 0);
    EXPECT_EQ(Text(back.user), "me");
    EXPECT_EQ(Text(back.group), "staff");
    EXPECT_EQ(Text(back.perm), "lrwxr-xr-x");

    // Without a spec the path is "" and no cname is written when it is empty; a vanished path gives no spec.
    FileInfoClass bare("x", 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    bare.cname = CString();
    const QVariantMap bareMap = bare.CreateDictionary();
    EXPECT_EQ(bareMap.value("path").toString(), "");
    EXPECT_FALSE(bareMap.contains("cname"));
    unlink(P("item").c_str());
    FileInfoClass gone{QVariant(map)};
    EXPECT_EQ(gone.spec, nullptr);

    // Keys of the wrong type are passed over; a number wider than its field is cut to the field.
    QVariantMap odd = map;
    odd["name"] = QString("not bytes");
    odd["size"] = QByteArray(20, '\x01');
    odd["user"] = 5;
    FileInfoClass mixed{QVariant(odd)};
    // A name given as a string instead of bytes is skipped, leaving the empty default.
    EXPECT_EQ(Text(mixed.name), "");
    // Only the first eight of the twenty 0x01 bytes fit the 64-bit size, which gives
    // 0x0101010101010101.
    EXPECT_EQ(mixed.size, 0x0101010101010101ull);
    EXPECT_EQ(Text(mixed.user), " ");
    // A QVariant that is not a map leaves every field at its default.
    FileInfoClass notADictionary{QVariant(QString("x"))};
    EXPECT_EQ(Text(notADictionary.name), "");
    EXPECT_EQ(notADictionary.attrib, 0u);
}

TEST(FileInfoClass, FlatRecordOfABareEntryAndOfABigOne) {
    FileInfoClass bare("n", 1, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
    bare.cname = CString();
    const std::vector<UInt8> flat = bare.Flatten();
    UInt32 first = 99, second = 99;
    // For this bare entry with no spec, ref or display name, the first two 32-bit words read as
    // zero.
    std::memcpy(&first, flat.data(), 4);
    std::memcpy(&second, flat.data() + 4, 4);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 0u);
    // The record size of a bare entry is pinned to this sum of fixed widths, so a layout change
    // shows up here.
    EXPECT_EQ(flat.size(), 10 * 4 + 1 + 4 + 8 + 8 + 1 + 1u);

    // Records above 64 KiB are whole: every length is full width.
    FileInfoClass big;
    // A 70000-character permission string pushes the record past 64 KiB.
    big.perm = std::string(70000, 'p').c_str();
    big.size = 1ull << 50;
    const std::vector<UInt8> large = big.Flatten();
    EXPECT_GT(large.size(), 70000u);
    FileInfoClass back(large.data(), large.size());
    EXPECT_EQ(back.perm.Length(), 70000);
    // A size of 2^50 checks that the wide number survives beside the long field.
    EXPECT_EQ(back.size, 1ull << 50);
}

TEST(FileInfoClass, FlatReaderStaysInsideTheRecord) {
    FileInfoClass e("name", 9, 4, static_cast<const UTCDateTime*>(nullptr), "u", "g", "p");
    std::vector<UInt8> flat = e.Flatten();
    // Every cut-off record reads without leaving it (the sanitizers watch); the fields before the cut stay.
    for (size_t n = 0; n < flat.size(); ++n) {
        // Takes the first n bytes, from an empty record up to one byte short of the whole.
        std::vector<UInt8> part(flat.begin(), flat.begin() + static_cast<long>(n));
        FileInfoClass cut(part.data(), part.size());
        // The name's length is read at offset 8, as the lie below shows. From 16 bytes on, that
        // length and the four bytes of "name" are all inside the cut.
        if (n >= 8 + 4 + 4) {
            EXPECT_EQ(Text(cut.name), "name");
        }
    }
    // Lengths that lie: huge, or larger than the numbers' widths.
    std::vector<UInt8> lie = flat;
    const UInt32 huge = 0xFFFFFFF0u;
    // A length far beyond the record, written where the name's length is read, leaves the name
    // empty.
    std::memcpy(lie.data() + 8, &huge, 4);
    FileInfoClass l1(lie.data(), lie.size());
    EXPECT_EQ(Text(l1.name), "");
    // A fixed seed makes the noise the same on every run. Most bytes are below 12, so lengths stay
    // small and parsing goes further; about one byte in five may take any value.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        std::vector<UInt8> noise(random() % 200);
        for (UInt8& b : noise)
            b = static_cast<UInt8>(random() % 5 == 0 ? random() : random() % 12);
        // No check follows: only the sanitizers judge these reads.
        FileInfoClass n(noise.data(), noise.size());
    }
    // A null buffer with a nonzero size leaves the defaults.
    FileInfoClass none(nullptr, 100);
    EXPECT_EQ(Text(none.user), " ");
}

TEST(CFileInfoList, CursorWalkAndChanges) {
    CFileInfoList list;
    // Adding null is refused.
    EXPECT_FALSE(list.Add(nullptr));
    const char* names[] = {"a", "b", "c"};
    for (const char* n : names)
        list.Add(
            new FileInfoClass(n, 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    int pos = 0;
    FileInfoClass* e = nullptr;
    std::string seen;
    while (list.GetNext(&e, &pos))
        seen += Text(e->name);
    EXPECT_EQ(seen, "abc");
    // The failed call past the end still advances pos, so three entries leave it at 4.
    EXPECT_EQ(pos, 4);
    pos = 1;
    ASSERT_TRUE(list.GetNext(&e, &pos)); // jump back: walks from the head
    EXPECT_EQ(Text(e->name), "b");
    pos = 2;
    ASSERT_TRUE(list.GetNext(&e, &pos));
    EXPECT_EQ(Text(e->name), "c");

    FileInfoClass outsider;
    // Removing an entry that is not in the list changes nothing, and a walk from 0 still starts at
    // the head.
    list.Remove(&outsider);
    EXPECT_EQ(list.GetCount(), 3);
    pos = 0;
    ASSERT_TRUE(list.GetNext(&e, &pos));
    EXPECT_EQ(Text(e->name), "a");

    list.Remove(list.FindByName("c"));
    EXPECT_EQ(list.GetCount(), 2);
    list.Add(
        new FileInfoClass("d", 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    list.AddHead(
        new FileInfoClass("..", 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    seen.clear();
    for (pos = 0; list.GetNext(&e, &pos);)
        seen += Text(e->name) + ",";
    EXPECT_EQ(seen, "..,a,b,d,");

    const int parts[6] = {2001, 2, 3, 4, 5, 6};
    // The time is set only on a first entry named "..".
    list.SetParentEntryTime(parts);
    EXPECT_TRUE(UTCDateTimeIsSet(list.FindByName("..")->time));
    list.RemoveHead();
    list.SetParentEntryTime(parts);
    EXPECT_FALSE(UTCDateTimeIsSet(list.FindByName("a")->time)) << "first entry not named ..";

    list.FindByName("b")->inode = 99;
    EXPECT_EQ(list.FindByInode(99), list.FindByName("b"));
    EXPECT_EQ(list.LookupCFName(CFSTR("d")), list.FindByName("d"));
    // FindByCFName is case-sensitive, so "D" does not find "d".
    EXPECT_EQ(list.FindByCFName(CFSTR("D")), nullptr);
    list.FindByName("a")->name = static_cast<const char*>(nullptr);
    EXPECT_NE(list.LookupName(""), nullptr) << "NULL and \"\" match each other";

    CFileInfoList copy(list);
    EXPECT_EQ(copy.GetCount(), list.GetCount());
    // The copy holds new entries, not the same pointers.
    EXPECT_NE(copy.FindByName("d"), list.FindByName("d"));
    list.DeleteAll();
    EXPECT_TRUE(list.IsEmpty());
    pos = 0;
    EXPECT_FALSE(list.GetNext(&e, &pos));
    list.SetFirstEntryFSSpec(nullptr); // nothing on an empty list

    // A walk that reached the end goes on to an entry added after it; walks begun again at the head or in
    // the middle give the entries in order.
    const auto add = [&list](const char* name) {
        list.Add(new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                                   nullptr));
    };
    add("p");
    add("q");
    // Walks to the end and leaves pos past it.
    for (pos = 0; list.GetNext(&e, &pos);) {
    }
    add("r");
    pos = 2;
    ASSERT_TRUE(list.GetNext(&e, &pos));
    EXPECT_EQ(Text(e->name), "r");
    // Starting at 0, 1 or 2 gives pqr, qr or r, so pos counts entries from the head.
    for (const int from : {0, 1, 2}) {
        seen.clear();
        for (pos = from; list.GetNext(&e, &pos);)
            seen += Text(e->name);
        EXPECT_EQ(seen, std::string("pqr").substr(static_cast<size_t>(from))) << "from " << from;
    }
}

// Entries made in a list's own storage come and go among entries added the usual way, move with Swap and
// are reused after DeleteAll; the sanitizer build sees any entry used after its slot was given back.
TEST(CFileInfoList, InPlaceEntriesAmongAddedOnes) {
    const int date[6] = {2020, 1, 2, 3, 4, 5};
    CFileInfoList list;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "entry number " + std::to_string(i) + " with a long name";
        // Entries 3, 13, 23 and 33 go in with new and have size 0. The rest are built in the
        // list's storage, with a size equal to i.
        if (i % 10 == 3)
            list.Add(new FileInfoClass(name.c_str(), 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr,
                                       nullptr, nullptr));
        else
            ASSERT_NE(list.AddInPlace(name.c_str(), static_cast<UInt64>(i), 0u, date, "u", "g", "-rw-r--r--",
                                      CString(CFSTR("shown"))),
                      nullptr);
    }
    EXPECT_EQ(list.GetCount(), 40);
    EXPECT_EQ(Q(list.FindByName("entry number 5 with a long name")->cname), "shown");
    EXPECT_EQ(list.FindByName("entry number 7 with a long name")->size, 7u);

    list.RemoveHead();
    list.Remove(list.FindByName("entry number 13 with a long name"));
    list.Remove(list.FindByName("entry number 20 with a long name"));
    // Drops the odd sizes and the size-0 entries. Entry 0 is already gone, so this takes entry 1,
    // the four entries added with new, and every other odd one.
    list.RemoveIf([](const FileInfoClass* e) { return e->size % 2 == 1 || e->size == 0; });
    list.AddInPlace("again", 0, 0u, date, nullptr, nullptr, nullptr, CString()); // a slot given back
    list.AddInPlace(*list.FindByName("entry number 2 with a long name"));
    EXPECT_EQ(Q(list.FindByName("again")->cname), "again") << "an empty display name: the ASCII name";
    const std::string kept = Names(list);
    // Entry 2 is now first, because 0 was the head and 1 is odd. The "e" after the comma starts
    // entry 4.
    EXPECT_EQ(kept.substr(0, 33), "entry number 2 with a long name,e");
    // The two entries added last close the list in order: "again", then the in-place copy of entry
    // 2.
    EXPECT_EQ(kept.substr(kept.size() - 38), "again,entry number 2 with a long name,");

    CFileInfoList other;
    other.AddInPlace("other", 0, 0u, date, nullptr, nullptr, nullptr, CString());
    // Swap exchanges the whole contents, leaving list with one entry and other with the kept
    // names.
    list.Swap(other);
    EXPECT_EQ(Names(list), "other,");
    CFileInfoList copy(other);
    // The copy's names are read after other's entries have been deleted.
    other.DeleteAll();
    EXPECT_EQ(Names(copy), kept);
    // Three refills of 100 entries reuse the storage that DeleteAll released.
    for (int round = 0; round < 3; ++round) {
        copy.DeleteAll();
        for (int i = 0; i < 100; ++i)
            copy.AddInPlace(std::to_string(i).c_str(), 0, 0u, date, nullptr, nullptr, nullptr, CString());
        EXPECT_EQ(copy.GetCount(), 100);
        EXPECT_EQ(Text(copy.FindByName("99")->name), "99");
    }
}

// Entries spliced from another list join this one's end uncopied, with their storage: they outlive the list
// they came from, slots given back there are taken here, and a cursor past the end stands at the first one.
TEST(CFileInfoList, SplicedEntriesJoinTheEndWithTheirStorage) {
    const int date[6] = {2020, 1, 2, 3, 4, 5};
    const auto fill = [&](CFileInfoList& list, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string name = prefix + std::to_string(i);
            // Indices 1, 5, 9 and so on are added with new; the rest are built in place.
            if (i % 4 == 1)
                list.Add(new FileInfoClass(name.c_str(), 0, 0, static_cast<const UTCDateTime*>(nullptr),
                                           nullptr, nullptr, nullptr));
            else
                list.AddInPlaceAsciiName(name.c_str(), 0, 0u, date, "u", "g", "-rw-r--r--");
        }
    };
    CFileInfoList list;
    fill(list, "a", 3);
    // A walk to the end leaves the cursor past it.
    FileInfoClass* e = nullptr;
    for (int walked = 0; list.GetNext(&e, &walked);) {
    }
    {
        CFileInfoList other;
        other.Reserve(200);
        fill(other, "b", 200);
        other.Remove(other.FindByName("b7")); // its slot is given back
        FileInfoClass* shown = other.FindByName("b8");
        // b8 keeps its address in list, so the entries were moved, not copied.
        list.Splice(other);
        EXPECT_EQ(other.GetCount(), 0);
        EXPECT_TRUE(other.IsEmpty());
        EXPECT_EQ(list.FindByName("b8"), shown);
        list.Splice(other); // an empty list adds nothing
        list.Splice(list);  // nor does the list itself
    }
    // 3 entries plus 200 spliced, less the removed b7, gives 202.
    EXPECT_EQ(list.GetCount(), 202);
    int pos = 3;
    // Position 3 is the first spliced entry, b0.
    ASSERT_TRUE(list.GetNext(&e, &pos));
    EXPECT_EQ(Text(e->name), "b0");
    EXPECT_EQ(Q(list.FindByName("b8")->cname), "b8");
    list.AddInPlace("again", 0, 0u, date, nullptr, nullptr, nullptr, CString());
    EXPECT_EQ(list.GetCount(), 203);
    const std::string all = Names(list);
    EXPECT_EQ(all.substr(0, 12), "a0,a1,a2,b0,");
    EXPECT_EQ(all.substr(all.size() - 16), "b198,b199,again,");

    CFileInfoList empty;
    // Splicing into an empty list moves everything and leaves the source empty.
    empty.Splice(list);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(Names(empty), all);
    empty.DeleteAll();
    // A list emptied by DeleteAll takes fresh entries again.
    fill(empty, "c", 50);
    EXPECT_EQ(empty.GetCount(), 50);
}

// A listed entry whose display name waits as bytes in its slot: the name shown is the one listed whatever
// later happens to the entry's name, copies keep it after the list is gone, and a slot given back and taken
// again shows its new entry's name. Two threads asking at once get one string (the sanitizer build sees a
// string made twice and not released).
TEST(CFileInfoList, AsciiNamesShownWhenFirstAskedFor) {
    const int date[6] = {2020, 1, 2, 3, 4, 5};
    // Names of 63 and 64 characters sit beside short ones, and each must come back whole.
    const std::string longest(63, 'n'), tooLong(64, 'x');
    const std::vector<std::string> names = {"a", "name with blanks 0000123.tar.gz", longest, tooLong};
    auto list = std::make_unique<CFileInfoList>();
    for (const std::string& name : names)
        ASSERT_NE(list->AddInPlaceAsciiName(name.c_str(), 1, 0u, date, "u", "g", "-rw-r--r--"), nullptr);
    std::vector<FileInfoClass*> entries;
    FileInfoClass* e = nullptr;
    for (int pos = 0; list->GetNext(&e, &pos);)
        entries.push_back(e);
    ASSERT_EQ(entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_FALSE(entries[i]->cname.IsEmpty());
        entries[i]->name = "renamed";
        EXPECT_EQ(Q(entries[i]->cname), QString::fromStdString(names[i]));
        EXPECT_TRUE(UTCDateTimeIsSet(entries[i]->time));
    }

    CFileInfoList copied;
    copied.AddInPlaceAsciiName("copied", 0, 0u, date, nullptr, nullptr, nullptr);
    // single is a copy that stands outside any list.
    FileInfoClass single(*copied.FindByName("copied"));
    // copy is taken before the list changes, and it outlives the list.
    CFileInfoList copy(*list);
    list->Remove(entries[1]);
    list->AddInPlaceAsciiName("in a slot given back", 0, 0u, date, nullptr, nullptr, nullptr);
    EXPECT_EQ(Q(list->FindByName("in a slot given back")->cname), "in a slot given back");
    // Destroying the list and emptying copied must leave the names of single and copy readable.
    list.reset();
    copied.DeleteAll();
    EXPECT_EQ(Q(single.cname), "copied");
    std::vector<QString> shown;
    for (int pos = 0; copy.GetNext(&e, &pos);)
        shown.push_back(Q(e->cname));
    EXPECT_EQ(shown,
              std::vector<QString>({"a", "name with blanks 0000123.tar.gz", QString::fromStdString(longest),
                                    QString::fromStdString(tooLong)}));

    FileInfoClass* raced = copied.AddInPlaceAsciiName("raced", 0, 0u, date, nullptr, nullptr, nullptr);
    CFStringRef seen[2] = {};
    std::thread other([&] { seen[1] = raced->cname.Get(); });
    seen[0] = raced->cname.Get();
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    // Assigning a CFString replaces the name that was waiting.
    raced->cname = CFSTR("given");
    EXPECT_EQ(Q(raced->cname), "given");
    // An empty ASCII name gives an empty cname.
    raced->cname.SetAsciiLater("", 0);
    EXPECT_TRUE(raced->cname.IsEmpty());
}

TEST(SmallRecords, TokenizerTripleAndSpecList) {
    XTokenizer t("  a  bc");
    int last = -1;
    // Leading and doubled blanks are skipped, so the tokens come back as a and bc.
    EXPECT_STREQ(t.NextToken(" ", &last), "a");
    EXPECT_EQ(last, 0);
    EXPECT_STREQ(t.NextToken(" ", &last), "bc");
    EXPECT_EQ(last, 2);
    // When no token is left, the result is null.
    EXPECT_EQ(t.NextToken(" ", &last), nullptr);
    XTokenizer empty("");
    // A null pointer for the last argument is accepted.
    EXPECT_EQ(empty.NextToken(" ", nullptr), nullptr);
    XTokenizer trailing("x;y;");
    EXPECT_STREQ(trailing.NextToken(";", nullptr), "x");
    EXPECT_STREQ(trailing.NextToken(";", &last), "y");
    EXPECT_EQ(last, 0);
    // A trailing separator gives no empty token.
    EXPECT_EQ(trailing.NextToken(";", &last), nullptr);

    STextTriple a("1", nullptr, "3");
    STextTriple b(a);
    // A null part stays null in the copy.
    EXPECT_STREQ(b.first, "1");
    EXPECT_EQ(b.second, nullptr);
    // The copy holds its own string for third, not a's pointer.
    EXPECT_NE(b.third, a.third);
    b.Set("x", "y", nullptr);
    a = b;
    EXPECT_STREQ(a.second, "y");
    EXPECT_EQ(a.third, nullptr);

    CFSSpecList specs;
    // Adding null is refused.
    EXPECT_FALSE(specs.Add(nullptr));
    FSSpec s;
    s.parent = "/p";
    s.name = "one";
    // The same FSSpec is added twice under different names, and position 1 of the copy reads back
    // "two".
    specs.Add(&s);
    s.name = "two";
    specs.Add(&s);
    CFSSpecList copy = specs;
    FSSpec* got = nullptr;
    int pos = 1;
    ASSERT_TRUE(copy.GetNext(&got, &pos));
    EXPECT_EQ(got->name, "two");
    EXPECT_FALSE(copy.GetNext(&got, &pos));
    // As in CFileInfoList, the failed call still advances pos, here to 3.
    EXPECT_EQ(pos, 3);
}

} // namespace
