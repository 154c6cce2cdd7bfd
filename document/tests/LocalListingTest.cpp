// Local folders listed into file lists: attribute bits, hidden items, inode, permission text and dates.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileDates.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The three values of one listed entry that the tests compare, kept by name in ListFolder's map.
struct Listed {
    UInt32 attrib;
    UInt64 inode;
    std::string perm;
};

// Lists the folder through NDocument::GetListing, puts its success in ok, and walks the list with
// GetNext from position zero. Each entry must carry a spec whose name equals the entry's display
// name. A missing permission text is recorded as an empty string, so missing and empty text
// compare alike. A later entry with the same name would overwrite an earlier one in the map.
std::map<std::string, Listed> ListFolder(const QString& path, bool* ok) {
    CFileInfoList list;
    *ok = NDocument::GetListing(&list, path);
    std::map<std::string, Listed> byName;
    FileInfoClass* entry = nullptr;
    for (int pos = 0; list.GetNext(&entry, &pos);) {
        EXPECT_NE(entry->spec, nullptr);
        const std::string name = CFStringGetQString(entry->cname.Get()).toStdString();
        EXPECT_EQ(entry->spec->name, name);
        byName[name] = {entry->attrib, entry->inode, entry->perm.Text() ? entry->perm.Text() : ""};
    }
    return byName;
}

// Asserts that the three-level listing respects preferences and file kinds. Each pass lists the
// folder again under one ShowHidden value. Dot-named items appear only when it is on, and then
// carry kAttribHidden on top of their kind, as .hiddendir shows with folder and hidden together.
TEST(LocalListing, AttributeBitsHiddenRuleInodeAndPermissionText) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string root = tmp.path().toStdString();
    // Makes one of each kind: a folder, a dot file, an archive known by its .zip name, a plain
    // file, a symbolic link to the folder and a hidden folder. The 0640 and 0755 modes are the
    // ones the permission strings below expect.
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    for (const char* file : {"/.profile", "/x.zip", "/plain.txt"})
        close(open((root + file).c_str(), O_CREAT | O_WRONLY, 0640));
    ASSERT_EQ(symlink("sub", (root + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/.hiddendir").c_str(), 0700), 0);

    // The listing is steered through these preferences: ShowHidden decides whether dot names
    // appear, and Col5 whether permission text is filled in.
    UserDefaults defaults(tmp.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    prefs.SetCol5(true);
    for (bool showHidden : {false, true}) {
        prefs.SetShowHidden(showHidden);
        bool ok = false;
        const auto listed = ListFolder(tmp.path(), &ok);
        EXPECT_TRUE(ok);
        // The symbolic link counts as an alias, not a folder, even though it points at sub.
        std::map<std::string, UInt32> expected = {{"sub", kAttribFolder},
                                                  {"x.zip", kAttribArchive},
                                                  {"plain.txt", 0},
                                                  {"link", kAttribAlias},
                                                  {"prefs.plist", 0}};
        if (showHidden) {
            expected[".profile"] = kAttribHidden;
            expected[".hiddendir"] = kAttribFolder | kAttribHidden;
        }
        std::map<std::string, UInt32> attribs;
        for (const auto& [name, item] : listed)
            attribs[name] = item.attrib;
        attribs.erase("prefs.plist"); // written only when the prefs are saved
        expected.erase("prefs.plist");
        EXPECT_EQ(attribs, expected) << "ShowHidden " << showHidden;
    }
    // The permission strings follow the ls layout: a type letter, then owner, group and other
    // bits. For example, 0640 on a plain file gives -rw-r-----, and the link reports its own l
    // type rather than sub's d.
    bool ok = false;
    const auto listed = ListFolder(tmp.path(), &ok);
    struct stat st {};
    ASSERT_EQ(lstat((root + "/plain.txt").c_str(), &st), 0);
    EXPECT_EQ(listed.at("plain.txt").inode, st.st_ino);
    EXPECT_EQ(listed.at("plain.txt").perm, "-rw-r-----");
    EXPECT_EQ(listed.at("sub").perm, "drwxr-xr-x");
    EXPECT_EQ(listed.at("link").perm, "lrwxrwxrwx");

    // With Col5 off the listing leaves the permission text out, and ListFolder records that as an
    // empty string.
    prefs.SetCol5(false);
    EXPECT_EQ(ListFolder(tmp.path(), &ok).at("plain.txt").perm, "");
}

// An empty folder lists with success and no entries. Once the folder is removed, listing fails and
// also empties the list, as the count of zero after the leftover entry shows.
TEST(LocalListing, AnEmptyFolderIsListedAndAGoneOneIsNot) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string gone = tmp.path().toStdString() + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    bool ok = false;
    EXPECT_TRUE(ListFolder(QString::fromStdString(gone), &ok).empty());
    EXPECT_TRUE(ok);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    CFileInfoList list;
    list.Add(new FileInfoClass()); // left from an earlier listing
    EXPECT_FALSE(NDocument::GetListing(&list, QString::fromStdString(gone)));
    EXPECT_EQ(list.GetCount(), 0);
    // Both a null FSRef and a default one that names no path make the listing fail.
    EXPECT_FALSE(NDocument::GetListing(&list, static_cast<const FSRef*>(nullptr)));
    FSRef noPath;
    EXPECT_FALSE(NDocument::GetListing(&list, &noPath));
}

// Names that are not valid UTF-8, hold a newline, or are 255 bytes long must still be listed. Each
// keeps its raw bytes in spec->name and has a non-empty display name.
TEST(LocalListing, NamesThatAreNoUtf8OrHoldANewlineAreListedWithTheirBytes) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string root = tmp.path().toStdString();
    const std::string names[] = {"caf\xe9", "two\nlines", std::string(255, 'l')};
    for (const std::string& name : names)
        ASSERT_EQ(mkdir((root + "/" + name).c_str(), 0755), 0) << name;
    CFileInfoList list;
    ASSERT_TRUE(NDocument::GetListing(&list, tmp.path()));
    std::set<std::string> listed;
    FileInfoClass* entry = nullptr;
    for (int pos = 0; list.GetNext(&entry, &pos);) {
        ASSERT_NE(entry->spec, nullptr);
        EXPECT_FALSE(CFStringGetQString(entry->cname.Get()).isEmpty()) << entry->spec->name;
        listed.insert(entry->spec->name);
    }
    EXPECT_EQ(listed, std::set<std::string>(std::begin(names), std::end(names)));
}

// 500000000 nanoseconds is half a second and becomes fraction 0x8000, which is half of the 65536
// steps in a UTCDateTime second.
TEST(LocalListing, DatesCarryTheFractionAndTheFallbackIsTheUtcSeconds) {
    struct stat st {};
    st.st_mtim.tv_sec = 1700000000;
    st.st_mtim.tv_nsec = 500000000;
    UTCDateTime date = NDocument::LocalItemDate(st);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(date), 1700000000);
    EXPECT_EQ(date.fraction, 0x8000);
    st.st_mtim.tv_nsec = -1; // no valid fraction: the whole seconds alone, no time-zone shift
    date = NDocument::LocalItemDate(st);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(date), 1700000000);
    EXPECT_EQ(date.fraction, 0);
}

} // namespace
