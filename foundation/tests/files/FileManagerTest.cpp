/*
 * Exercises the file-manager helpers against a scratch tree: temporary names, copy-name renames,
 * moves that rename on collision, attributes and size modes, name and existence tests, private
 * temp items, tree deletion and moves, fork I/O, date conversion and formatting, and volume paths
 * and labels. The FileManager fixture inherits the scratch tree from TempTree. It builds FSRef,
 * FSSpec and HFSUniStr255 values from paths relative to that tree, given through P(). Tests that
 * change TMPDIR or TZ restore or unset them before returning, and the tmpfs label test skips
 * itself when it cannot mount.
 */
#include "foundation/files/FileManager.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileNames.h"
#include "foundation/tests/files/TempTree.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/SmallTmpfs.h"

#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

namespace {

// Helpers check failures with EXPECT, not ASSERT, so a failed lookup is recorded and the test goes
// on with whatever value came back.
class FileManager : public TempTree {
protected:
    FSRef Ref(const std::string& rel) {
        FSRef ref;
        EXPECT_EQ(FSPathMakeRef(P(rel).c_str(), &ref, nullptr), noErr) << rel;
        return ref;
    }
    // Built from the parent folder and the last component, so it can name an item that does not
    // exist; the tests rely on this for "missing", "gone" and "e/name1".
    FSSpec Spec(const std::string& rel) {
        FSSpec spec;
        EXPECT_EQ(FSMakeFSSpec(PathParent(P(rel)).c_str(), PathLastComponent(P(rel)).c_str(), &spec), noErr);
        return spec;
    }
    // Zero-initialised so length is 0 if the conversion writes nothing; the CFString made here is
    // released once its characters are copied.
    static HFSUniStr255 Uni(const std::string& utf8) {
        HFSUniStr255 name{};
        CFStringRef s = CreateCFStringFromFileName(utf8);
        CFStringToHFSUniStr255(s, &name);
        CFRelease(s);
        return name;
    }
};

TEST_F(FileManager, FreeTempNameLooksInBothFolders) {
    Dir("src");
    Dir("dst");
    FSRef src = Ref("src"), dst = Ref("dst");
    char name[32];
    // With nullptr as the second folder only src is searched, and it is empty, so the first
    // candidate is free.
    ASSERT_TRUE(FindFreeTempName(&src, name, sizeof name, nullptr));
    EXPECT_STREQ(name, "kstr._1");
    File("dst/kstr._1", 1);
    File("src/kstr._2", 1);
    // dst holds _1 and src holds _2, so _3 is the first name free in both folders; this shows both
    // are checked.
    ASSERT_TRUE(FindFreeTempName(&src, name, sizeof name, &dst));
    EXPECT_STREQ(name, "kstr._3");
    // "kstr._3" needs 8 bytes with its terminator, which does not fit in 4.
    EXPECT_FALSE(FindFreeTempName(&src, name, 4, &dst)) << "a buffer too small is no success";
}

TEST_F(FileManager, UniqueCopyNames) {
    File("a.txt", 1);
    File("a.txt copy 1", 1);
    FSRef ref = Ref("a.txt");
    HFSUniStr255 name = Uni("a.txt");
    // "a.txt copy 1" is taken, so the item becomes copy 2; ref and name are both updated, and
    // name.length counts UTF-16 units, which equal bytes for this ASCII name.
    ASSERT_TRUE(RenameToUniqueCopyName(&ref, 0, &name));
    EXPECT_EQ(ref.path, P("a.txt copy 2"));
    EXPECT_TRUE(Exists("a.txt copy 2"));
    EXPECT_TRUE(Exists("a.txt copy 1"));
    EXPECT_EQ(name.length, std::string("a.txt copy 2").size());

    // A long name is cut to 244 characters; one of many-byte characters is cut until its bytes fit too.
    const std::string ascii(250, 'n');
    // 250 characters plus the 7 of " copy 1" would exceed 255, so the base is cut to 244, for 251
    // in all.
    File(ascii, 1);
    ref = Ref(ascii);
    name = Uni(ascii);
    ASSERT_TRUE(RenameToUniqueCopyName(&ref, 0, &name));
    EXPECT_EQ(PathLastComponent(ref.path), std::string(244, 'n') + " copy 1");
    // Each é is two bytes, so whole characters plus the 7-byte suffix always give an odd byte
    // count; an even count would mean a lone byte of a split character.
    std::string wide;
    for (int i = 0; i < 120; ++i)
        wide += "\xC3\xA9"; // é: 120 characters, 240 bytes
    File(wide, 1);
    ref = Ref(wide);
    name = Uni(wide);
    ASSERT_TRUE(RenameToUniqueCopyName(&ref, 0, &name));
    const std::string renamed = PathLastComponent(ref.path);
    EXPECT_LE(renamed.size(), 255u);
    EXPECT_EQ(renamed.substr(renamed.size() - 7), " copy 1");
    EXPECT_EQ(renamed.size() % 2, 1u) << "no character was cut in half";
}

TEST_F(FileManager, MoveWithRenameOnCollision) {
    Dir("src");
    Dir("dst");
    File("src/a.txt", 3);
    File("dst/a.txt", 7);
    File("dst/a.txt copy 1", 9);
    // The three sizes (3, 7, 9) tell the moved file apart from the two already in dst.
    FSSpec item = Spec("src/a.txt");
    FSRef dst = Ref("dst");
    ASSERT_EQ(MoveObjectWithRename(&item, &dst), noErr);
    EXPECT_EQ(FSSpecPath(item), P("dst/a.txt copy 2"));
    EXPECT_EQ(GetPathFileSize(P("dst/a.txt copy 2").c_str()), 3u);
    EXPECT_EQ(GetPathFileSize(P("dst/a.txt").c_str()), 7u);
    EXPECT_EQ(GetPathFileSize(P("dst/a.txt copy 1").c_str()), 9u);
    EXPECT_FALSE(Exists("src/a.txt"));
    // The item passes through a temporary name in dst, as the next test shows, and none may be
    // left behind on success.
    EXPECT_FALSE(Exists("dst/kstr._1"));

    // With no collision the item keeps its own name.
    File("src/b", 1);
    FSSpec plain = Spec("src/b");
    ASSERT_EQ(MoveObjectWithRename(&plain, &dst), noErr);
    EXPECT_EQ(FSSpecPath(plain), P("dst/b"));

    FSSpec missing = Spec("src/missing");
    // A spec of an absent item gives fnfErr; a null spec gives paramErr.
    EXPECT_EQ(MoveObjectWithRename(&missing, &dst), fnfErr);
    EXPECT_EQ(MoveObjectWithRename(nullptr, &dst), paramErr);
}

TEST_F(FileManager, MoveWithRenameReportsWhenNoCopyNameIsFree) {
    Dir("src");
    Dir("dst");
    File("src/x", 1);
    File("dst/x", 2);
    // With copy 1 through copy 9998 taken, no copy name is free.
    for (int n = 1; n <= 9998; ++n)
        File("dst/x copy " + std::to_string(n), 0);
    FSSpec item = Spec("src/x");
    FSRef dst = Ref("dst");
    EXPECT_EQ(MoveObjectWithRename(&item, &dst), dupFNErr);
    // On failure the item stays under its temporary name and the spec is updated to say so, while
    // the existing dst/x keeps its size of 2.
    EXPECT_EQ(FSSpecPath(item), P("dst/kstr._1")) << "the item is where the caller is told it is";
    EXPECT_EQ(GetPathFileSize(P("dst/x").c_str()), 2u);
}

TEST_F(FileManager, AttributesSizesAndModes) {
    Dir("d");
    File("f", 1000);
    Link("d", "to-d");
    Link("f", "to-f");
    // Links report kAttribAlias, plus kAttribFolder when they lead to a folder; a dangling link is
    // still an alias but not a folder.
    Link("nowhere", "dangling");
    struct Case {
        const char* rel;
        UInt32 attrib;
    } cases[] = {{"d", kAttribFolder},
                 {"f", 0},
                 {"to-d", kAttribAlias | kAttribFolder},
                 {"to-f", kAttribAlias},
                 {"dangling", kAttribAlias}};
    for (const Case& c : cases) {
        FSRef ref = Ref(c.rel);
        // 99 matches no expected value, so every case proves the call wrote attrib.
        UInt32 attrib = 99;
        UInt64 size = 0;
        UTCDateTime date{};
        ASSERT_TRUE(FSRefGetAttribSizeDate(&ref, &attrib, &size, kSizeModeDataLogical, &date, nullptr))
            << c.rel;
        EXPECT_EQ(attrib, c.attrib) << c.rel;
        EXPECT_TRUE(UTCDateTimeIsSet(date)) << c.rel;
    }
    FSRef f = Ref("f");
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&f, &info), noErr);
    struct ModeCase {
        int mode;
        UInt64 size;
    } modes[] = {{0, 0},
                 {kSizeModeDataLogical, 1000},
                 {kSizeModeBothLogical, 1000},
                 {kSizeModeBothPhysical, info.dataPhysicalSize},
                 {kSizeModeResource, 0},
                 {5, 0}};
    for (const ModeCase& m : modes)
        EXPECT_EQ(SizeFromCatalogInfo(m.mode, &info), m.size) << m.mode;
    EXPECT_GE(info.dataPhysicalSize, 1000u);
    // 3 TiB lies beyond 32 bits, so a truncated size would not compare equal.
    info.dataLogicalSize = 3ull << 40; // files above 1 TiB keep their size
    EXPECT_EQ(SizeFromCatalogInfo(kSizeModeDataLogical, &info), 3ull << 40);
    UInt32 bitmap = 0;
    // Asking for both forks' physical sizes sets both the data and resource size flags.
    AddSizeInfoFlags(kSizeModeBothPhysical, &bitmap);
    EXPECT_EQ(bitmap, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes);

    FSRef link = Ref("to-f");
    UInt64 size = 0;
    // Following the link gives the target's 1000 bytes; not following gives the link's own size, 1
    // byte for the target name "f".
    ASSERT_TRUE(FSRefGetSizeAndModDate(&link, nullptr, &size, kSizeModeDataLogical, true));
    EXPECT_EQ(size, 1000u);
    ASSERT_TRUE(FSRefGetSizeAndModDate(&link, nullptr, &size, kSizeModeDataLogical, false));
    EXPECT_EQ(size, 1u) << "the link's own size: its target's name";

    FSSpec gone = Spec("gone");
    CString name;
    UInt32 attrib = 7;
    size = 5;
    // On a missing item the call fails and resets size to 0 instead of leaving 5, yet still fills
    // the name from the spec.
    EXPECT_FALSE(FSSpecGetNameAttribSize(&gone, &name, &attrib, &size, kSizeModeDataLogical));
    EXPECT_EQ(size, 0u) << "no invented size";
    EXPECT_EQ(CFStringGetQString(name.Get()), "gone");

    UInt16 mode = 0;
    ASSERT_TRUE(FSRefSetPermissionMode(&f, 0604));
    ASSERT_TRUE(FSRefGetPermissionMode(&f, &mode));
    // Only the permission bits are compared; the mode also carries the file-type bits, so S_ISREG
    // holds.
    EXPECT_EQ(mode & 07777, 0604);
    EXPECT_TRUE(S_ISREG(mode));
}

TEST_F(FileManager, TestsAndNames) {
    Dir("e");
    File("e/.DS_Store", 1);
    // A folder holding only .DS_Store counts as empty, but any other dot-file counts as an item.
    EXPECT_FALSE(FolderHasItems(P("e").c_str()));
    File("e/.x", 1);
    EXPECT_TRUE(FolderHasItems(P("e").c_str()));
    EXPECT_FALSE(FolderHasItems(P("missing").c_str()));

    FSSpec a = Spec("e/name1"), b = Spec("e/name2"), c = Spec("e/name1");
    // Specs compare by location alone, so items that do not exist still compare, and a null spec
    // never matches.
    EXPECT_FALSE(FSSpecsEqual(&a, &b));
    EXPECT_TRUE(FSSpecsEqual(&a, &c));
    EXPECT_FALSE(FSSpecsEqual(&a, nullptr));
    EXPECT_FALSE(FSSpecExists(&a));
    EXPECT_TRUE(CPathExists(P("e/.x").c_str()));

    FSSpec disks;
    // kDisksViewRefNum marks the Disks view, which is named "Disks" and maps back from that name.
    disks.vRefNum = kDisksViewRefNum;
    CString label;
    ASSERT_TRUE(FSSpecGetName(&disks, &label));
    EXPECT_EQ(CFStringGetQString(label.Get()), "Disks");
    FSSpec back;
    ASSERT_TRUE(PathToFSSpec(label.Get(), &back));
    EXPECT_EQ(back.vRefNum, kDisksViewRefNum);

    File("e/caf\xC3\xA9", 1);
    FSRef cafe = Ref("e/caf\xC3\xA9");
    CString cname;
    ASSERT_TRUE(FSRefGetName(&cafe, &cname));
    EXPECT_EQ(CFStringGetQString(cname.Get()), QString::fromUtf8("caf\xC3\xA9"));
    FSRef folder = Ref("e");
    FSRef child;
    // Rebuilding the child from the decoded name must reach the same path, so the non-ASCII name
    // survives the round trip.
    ASSERT_TRUE(FSRefMakeChildRef(&folder, cname.Get(), &child));
    EXPECT_EQ(child.path, cafe.path);
    char buffer[8];
    // The full path cannot fit in 8 bytes.
    EXPECT_FALSE(FSRefMakeCPath(&cafe, buffer, sizeof buffer)) << "too small a buffer";

    const std::string trash = UserApplicationSupportFolder() + "/Trash";
    // The mkdir result is ignored because the folder may already exist.
    mkdir(trash.c_str(), 0700);
    FSSpec trashSpec;
    ASSERT_EQ(FSMakeFSSpec(UserApplicationSupportFolder().c_str(), "Trash", &trashSpec), noErr);
    EXPECT_TRUE(FSSpecIsTrashFolder(&trashSpec));
    EXPECT_FALSE(FSSpecIsTrashFolder(&a));
}

TEST_F(FileManager, TemporaryItemsAreNewAndPrivate) {
    const char* oldTmp = std::getenv("TMPDIR");
    // getenv's pointer may not stay valid once setenv runs, so the old value is copied first.
    const std::string saved = oldTmp != nullptr ? oldTmp : "";
    setenv("TMPDIR", root.c_str(), 1); // keep the test's items inside its own home
    std::set<std::string> seen;
    for (bool file : {true, false, true}) {
        FSRef ref;
        ASSERT_TRUE(CreateTempItem(&ref, file));
        // Items go in a Kestrow subfolder of the user temporary folder and start with "kstr."; the
        // loop makes a file, a folder, then another file.
        EXPECT_EQ(PathParent(ref.path), UserTemporaryFolder() + "/Kestrow");
        EXPECT_EQ(PathLastComponent(ref.path).rfind("kstr.", 0), 0u);
        EXPECT_EQ(FSRefIsDirectory(&ref), !file);
        EXPECT_TRUE(seen.insert(ref.path).second);
        struct stat st {};
        ASSERT_EQ(lstat(ref.path.c_str(), &st), 0);
        // No group or other permission bits may be set.
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_TRUE(DeleteCPathRecursive(ref.path.c_str()));
    }
    // TMPDIR was read while the loop ran, so the temporary folder lies inside the scratch tree.
    EXPECT_EQ(UserTemporaryFolder().rfind(root + "/", 0), 0u);
    if (oldTmp != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(FileManager, DeleteAndMoveTrees) {
    Dir("outside");
    File("outside/keep", 4);
    Dir("t");
    Dir("t/s");
    File("t/s/f", 1);
    // The link inside t points outside it; deleting t must remove the link without following it,
    // so outside/keep stays.
    Link(P("outside"), "t/s/out");
    EXPECT_TRUE(DeleteCPathRecursive(P("t").c_str()));
    EXPECT_FALSE(Exists("t"));
    EXPECT_TRUE(Exists("outside/keep"));

    Dir("m");
    File("m/one", 1);
    Dir("m/two");
    Dir("dest");
    FSSpec m = Spec("m");
    FSRef dest = Ref("dest");
    // After the move dest holds m's contents "one" and "two" and also an entry "m", and the
    // original m is gone.
    EXPECT_TRUE(DeleteOrMoveTree(&m, false, &dest));
    EXPECT_TRUE(Exists("dest/one"));
    EXPECT_TRUE(Exists("dest/two"));
    EXPECT_TRUE(Exists("dest/m"));
    EXPECT_FALSE(Exists("m"));
    FSSpec gone = Spec("dest/m");
    // With no destination the item is deleted.
    EXPECT_TRUE(DeleteOrMoveTree(&gone, false, nullptr));
    EXPECT_FALSE(Exists("dest/m"));
}

TEST_F(FileManager, ForkReadsAndWrites) {
    File("f", 10);
    FSRef f = Ref("f");
    FSIORefNum fork = -1;
    ASSERT_EQ(OpenDataFork(&f, fsRdPerm, &fork), noErr);
    char buffer[32];
    UInt32 actual = 0;
    // The file has 10 bytes, so a 32-byte read stops short; with a count pointer this succeeds and
    // reports 10.
    EXPECT_TRUE(ReadForkWithCount(fork, 32, buffer, &actual)) << "a short last block is fine with a count";
    EXPECT_EQ(actual, 10u);
    FSSetForkPosition(fork, 0);
    EXPECT_FALSE(ReadForkWithCount(fork, 32, buffer, nullptr)) << "without one the whole count must come";
    FSCloseFork(fork);
    ASSERT_EQ(OpenDataFork(&f, fsWrPerm, &fork), noErr);
    OSErr err = 1;
    EXPECT_TRUE(WriteForkWithErr(fork, 3, "abc", &err));
    EXPECT_EQ(err, noErr);
    FSCloseFork(fork);
    // This plain file has no resource fork, so opening it fails with fnfErr.
    EXPECT_EQ(OpenResourceFork(&f, fsRdPerm, &fork), fnfErr);
}

// Local times are cached by the hour; every hour across both 2026 clock changes, in zones with and without
// summer time, must give what mktime gives for the same fields, and a change of TZ must be seen at once.
TEST(FileManagerDates, DateFieldsMatchMktimeAcrossClockChanges) {
    for (const char* zone : {"UTC0", "America/New_York", "Europe/Berlin", "Australia/Sydney"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (int month : {3, 4, 10, 11}) {
            for (int day = 1; day <= 31; ++day) {
                for (int hour = 0; hour < 24; ++hour) {
                    for (int minute : {0, 17, 59}) {
                        // fields hold year, 1-based month, day, hour, minute, second; tm wants
                        // year minus 1900 (126) and a 0-based month.
                        const int fields[6] = {2026, month, day, hour, minute, 30};
                        struct tm t {};
                        t.tm_year = 126;
                        t.tm_mon = month - 1;
                        t.tm_mday = day;
                        t.tm_hour = hour;
                        t.tm_min = minute;
                        t.tm_sec = 30;
                        // -1 lets mktime decide summer time itself. Days past month end such as
                        // April 31, and hours skipped at the spring change, are included, so the
                        // conversion must normalise them as mktime does.
                        t.tm_isdst = -1;
                        const time_t expected = mktime(&t);
                        ASSERT_EQ(UnixSecondsFromUTCDateTime(DateFieldsToUTCDateTime(fields)), expected)
                            << zone << " 2026-" << month << "-" << day << " " << hour << ":" << minute;
                    }
                }
            }
        }
    }
    // Unsetting TZ and calling tzset again returns later tests to the default zone.
    unsetenv("TZ");
    tzset();
}

// Dates are turned into seconds by day-count arithmetic and a table of each day's offset: the days of years
// far apart share a slot (1970 and 2098 among them) and are asked in turn here, leap rules included.
TEST(FileManagerDates, DateFieldsMatchTimegmOverCenturies) {
    setenv("TZ", "UTC0", 1);
    tzset();
    for (int month = 1; month <= 12; ++month) {
        // Days stop at 28 so every month is valid and timegm needs no normalising.
        for (int day : {1, 15, 28}) {
            // The years span negative Unix times (1905, 1969), a non-leap century (2100), a leap
            // century (2400) and the far end at 9999.
            for (int year : {1905, 1970, 2098, 1969, 1999, 2000, 2024, 2100, 2400, 2226, 9999}) {
                const int fields[6] = {year, month, day, 23, 59, 58};
                struct tm t {};
                t.tm_year = year - 1900;
                t.tm_mon = month - 1;
                t.tm_mday = day;
                t.tm_hour = 23;
                t.tm_min = 59;
                t.tm_sec = 58;
                ASSERT_EQ(UnixSecondsFromUTCDateTime(DateFieldsToUTCDateTime(fields)), timegm(&t))
                    << year << "-" << month << "-" << day;
            }
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST(FileManagerDates, DateFieldsAndFormats) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        int year;
        int fullYear;
    } cases[] = {{12, 2012}, {98, 1998}, {2003, 2003}, {0, 2000}, {49, 2049}, {50, 1950}};
    for (const Case& c : cases) {
        const int fields[6] = {c.year, 3, 4, 5, 6, 7};
        const time_t t = static_cast<time_t>(UnixSecondsFromUTCDateTime(DateFieldsToUTCDateTime(fields)));
        struct tm out {};
        gmtime_r(&t, &out);
        EXPECT_EQ(out.tm_year + 1900, c.fullYear) << c.year;
        EXPECT_EQ(out.tm_mon, 2);
        EXPECT_EQ(out.tm_mday, 4);
        EXPECT_EQ(out.tm_sec, 7);
    }
    // An all-zero date counts as unset.
    EXPECT_FALSE(UTCDateTimeIsSet(UTCDateTime{}));
    struct timespec t {
        1234567890, 500000000
    };
    const UTCDateTime date = UTCDateTimeFromTimespec(t);
    const QDateTime q = UTCDateTimeToCFDate(date);
    EXPECT_EQ(q.toMSecsSinceEpoch(), 1234567890500);
    const UTCDateTime back = CFDateToUTCDateTime(q);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(back), 1234567890);
    // Half a second becomes 32768, half of 65536, so the fraction counts units of 1/65536 second.
    EXPECT_NEAR(back.fraction, 32768, 1);
    // An invalid QDateTime converts to an unset date.
    EXPECT_FALSE(UTCDateTimeIsSet(CFDateToUTCDateTime(QDateTime())));
    const int fields[6] = {2020, 1, 2, 13, 14, 15};
    CString text;
    // Format mode 0 gives hours and minutes only; the date in mode 1 must at least show the year.
    ASSERT_TRUE(FormatUTCTime(DateFieldsToUTCDateTime(fields), &text, 0));
    EXPECT_EQ(CFStringGetQString(text.Get()), "13:14");
    ASSERT_TRUE(FormatUTCDate(DateFieldsToUTCDateTime(fields), &text, 1));
    EXPECT_TRUE(CFStringGetQString(text.Get()).contains("2020"));
}

TEST_F(FileManager, VolumePathsAndLabels) {
    Dir("v");
    File("v/f", 1);
    FSRef f = Ref("v/f");
    std::string mountPoint;
    const std::string volume = VolumeNameOfPath(f.path, &mountPoint);
    ASSERT_EQ(f.path.rfind(mountPoint == "/" ? "/" : mountPoint + "/", 0), 0u);
    // below is the path past the mount point; a root mount point drops just the leading slash.
    const std::string below = f.path.substr(mountPoint == "/" ? 1 : mountPoint.size() + 1);
    char buffer[4096];
    ASSERT_TRUE(FSRefMakeVolumePath(&f, buffer, sizeof buffer));
    // The volume path is the volume name, a colon, then the rest of the path.
    EXPECT_EQ(std::string(buffer), volume + ":" + below);
    CString colon;
    ASSERT_TRUE(FSRefToLocalizedColonPath(&f, &colon));
    std::string colonBelow = below;
    std::replace(colonBelow.begin(), colonBelow.end(), '/', ':');
    EXPECT_EQ(CFStringGetQString(colon.Get()).toStdString(), volume + ":" + colonBelow);
    QVariantList names, elements;
    // The arrays run from the item up to the volume, so "f" comes first, "v" second and the volume
    // last; elements are maps whose "f" holds the full path and "n" the name.
    ASSERT_TRUE(FSRefCopyLocalizedPathArray(&names, &f, true));
    ASSERT_TRUE(FSRefCopyLocalizedPathArray(&elements, &f, false));
    ASSERT_GE(names.size(), 3);
    EXPECT_EQ(names.first().toString(), "f");
    EXPECT_EQ(names.at(1).toString(), "v");
    EXPECT_EQ(names.last().toString().toStdString(), volume);
    EXPECT_EQ(elements.size(), names.size());
    EXPECT_EQ(elements.first().toMap().value("f").toByteArray().toStdString(), f.path);
    EXPECT_EQ(elements.last().toMap().value("n").toString().toStdString(), volume);
    // Only whole names go in; the volume's name comes first.
    ASSERT_TRUE(FSRefMakeVolumePath(&f, buffer, volume.size() + 3));
    EXPECT_EQ(std::string(buffer), volume + ":");
}

TEST_F(FileManager, AVolumeLabelNamesTheVolumeOnlyWhenItHasAName) {
    Dir("Stick");
    testenv::SmallTmpfs stick;
    std::string why;
    // Without a mount the labels cannot be checked, so the test is skipped with the reason given.
    if (!stick.Mount(P("Stick"), 64, &why))
        GTEST_SKIP() << why;
    File("Stick/f", 1);
    // A folder of the root file system, whose only name is its mount point "/".
    std::string onRoot;
    // The first of these folders whose mount point is "/" stands for a folder on the root file
    // system.
    for (const char* folder : {"/usr", "/etc", "/var", "/opt"}) {
        std::string mountPoint;
        VolumeNameOfPath(folder, &mountPoint);
        if (mountPoint == "/") {
            onRoot = folder;
            break;
        }
    }
    struct Case {
        std::string parent;
        std::string name;
        std::string label;
    };
    // A file on the mounted volume is labelled "Stick::f" and the mount folder itself "Stick"; a
    // root-file-system folder is labelled by its name alone.
    std::vector<Case> cases = {{P("Stick"), "f", "Stick::f"}, {P(""), "Stick", "Stick"}};
    if (!onRoot.empty())
        cases.push_back({"/", onRoot.substr(1), onRoot.substr(1)});
    for (const Case& c : cases) {
        FSSpec spec;
        ASSERT_EQ(FSMakeFSSpec(c.parent.c_str(), c.name.c_str(), &spec), noErr) << c.name;
        CFStringRef label = nullptr;
        ASSERT_TRUE(FSSpecGetVolumeLabel(&spec, &label)) << c.name;
        EXPECT_EQ(CFStringGetQString(label).toStdString(), c.label) << c.parent << " " << c.name;
        CFRelease(label);
    }
    // Reported at the end so that the other cases still run when no such folder is found.
    EXPECT_FALSE(onRoot.empty()) << "no folder of the root file system to name";
}

} // namespace
