#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/files/NMacFS.h"
#include "foundation/files/NSpec.h"
#include "foundation/tests/files/TempTree.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/utsname.h>

namespace {

class VolumesAndSync : public TempTree {};

QString Q(CFStringRef s) {
    return CFStringGetQString(s);
}

TEST_F(VolumesAndSync, MountedVolumesHaveVolumeEntries) {
    CFileInfoList list;
    list.Add(new FileInfoClass());
    ASSERT_TRUE(ListMountedVolumes(&list, true));
    ASSERT_FALSE(list.IsEmpty());
    FileInfoClass* e = nullptr;
    bool root = false;
    for (int pos = 0; list.GetNext(&e, &pos);) {
        EXPECT_EQ(e->attrib, kAttribVolume | kAttribFolder);
        EXPECT_STREQ(e->name.Text(), "");
        EXPECT_FALSE(e->cname.IsEmpty());
        ASSERT_NE(e->spec, nullptr);
        ASSERT_NE(e->ref, nullptr);
        EXPECT_EQ(e->perm.Text()[0], 'd');
        if (e->ref->path == "/") {
            root = true;
            EXPECT_GT(e->size, 0u) << "the used bytes of the system disk";
        }
    }
    EXPECT_TRUE(root);
    struct stat st {};
    ASSERT_EQ(stat("/", &st), 0);
    FSVolumeInfo info;
    if (GetVolumeInfoByRefNum(st.st_dev, &info)) {
        EXPECT_EQ(info.mountPoint, "/");
        EXPECT_GE(info.totalBytes, info.freeBytes);
    }
}

TEST_F(VolumesAndSync, CompareRemoteItemWithLocal) {
    Dir("local");
    File("local/same", 10);
    File("local/text", 0);
    std::ofstream(P("local/text"), std::ios::binary) << "a\r\nb\n";
    FSRef folder;
    ASSERT_EQ(FSPathMakeRef(P("local").c_str(), &folder, nullptr), noErr);
    FSRef same;
    ASSERT_EQ(FSPathMakeRef(P("local/same").c_str(), &same, nullptr), noErr);
    const int64_t localSeconds = 1600000000;
    ASSERT_EQ(FSSetContentModDate(&same, UTCDateTimeFromUnixSeconds(localSeconds)), noErr);

    struct Case {
        const char* name;
        UInt64 size;
        int64_t offset; // remote date minus local date
        bool sizeMode;
        bool asText;
        bool differs;
        UInt32 because;
    } cases[] = {
        {"missing", 10, 0, true, false, true, kBecauseMissing},
        {"same", 10, 0, true, false, false, 99},
        {"same", 11, 0, true, false, true, kBecauseSize},
        {"text", 8, 0, true, true, false, 99}, // 5 bytes, 3 of them CR or LF
        {"same", 10, 59, false, false, false, 99},
        {"same", 10, -59, false, false, false, 99},
        {"same", 10, 60, false, false, true, kBecauseNewer},
        {"same", 10, -60, false, false, true, kBecauseOlder},
    };
    for (const Case& c : cases) {
        const UTCDateTime remote = UTCDateTimeFromUnixSeconds(localSeconds + c.offset);
        FileInfoClass entry(c.name, c.size, 0, &remote, nullptr, nullptr, nullptr);
        UInt32 because = 99;
        UTCDateTime localDate{};
        UInt64 localSize = 0;
        EXPECT_EQ(CompareRemoteItemWithLocal(&entry, &folder, c.sizeMode, c.asText, false, &because,
                                             &localDate, &localSize),
                  c.differs)
            << c.name << " " << c.offset;
        EXPECT_EQ(because, c.because) << c.name << " " << c.offset;
        if (!c.sizeMode) {
            EXPECT_EQ(UnixSecondsFromUTCDateTime(localDate), localSeconds);
            EXPECT_EQ(localSize, 10u);
        }
    }
}

TEST_F(VolumesAndSync, UntitledNamesReadOnlyTestAndColonPaths) {
    CFStringRef folder = CreateCFStringFromFileName(root);
    CFStringRef name = NMacFS::GetNewUntitledDirName(folder);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Q(name), "untitled folder");
    Dir(FileNameFromCFString(name));
    CFRelease(name);
    Dir("untitled folder 1");
    name = NMacFS::GetNewUntitledDirName(folder);
    EXPECT_EQ(Q(name), "untitled folder 2");
    CFRelease(name);
    File("file", 1);
    CFStringRef file = CreateCFStringFromFileName(P("file"));
    EXPECT_EQ(NMacFS::GetNewUntitledDirName(file), nullptr);

    EXPECT_FALSE(NMacFS::FolderIsReadOnly(folder));
    EXPECT_TRUE(NMacFS::FolderIsReadOnly(CFSTR("")));
    EXPECT_FALSE(NMacFS::FolderIsReadOnly(CFSTR("/no/such/place")));
    if (getuid() == 0) {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        Dir("ro");
        ASSERT_EQ(mount(P("ro").c_str(), P("ro").c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(nullptr, P("ro").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        CFStringRef ro = CreateCFStringFromFileName(P("ro"));
        EXPECT_TRUE(NMacFS::FolderIsReadOnly(ro));
        // The bind mount is a volume of its own: its colon path starts there.
        CFStringRef inside = CreateCFStringFromFileName(P("ro") + "/x/y/");
        CFStringRef colon = NMacFS::UnixPathToColonFormat(inside);
        EXPECT_EQ(Q(colon), "ro:x:y");
        CFRelease(colon);
        CFRelease(inside);
        CFRelease(ro);
        umount(P("ro").c_str());
    }
    std::string mountPoint;
    const std::string volume = VolumeNameOfPath(P("file"), &mountPoint);
    std::string rest = P("file").substr(mountPoint == "/" ? 1 : mountPoint.size() + 1);
    std::replace(rest.begin(), rest.end(), '/', ':');
    CFStringRef colon = NMacFS::UnixPathToColonFormat(file);
    EXPECT_EQ(Q(colon).toStdString(), volume + ":" + rest);
    CFRelease(colon);

    ASSERT_TRUE(NMacFS::SetCreator(OSTypeFromText("Kstr"), OSTypeFromText("kest"), file));
    FSRef ref;
    ASSERT_TRUE(PathToFSRef(file, &ref));
    OSType type = 0, creator = 0;
    ASSERT_EQ(FSGetTypeCreator(&ref, &type, &creator), noErr);
    EXPECT_EQ(creator, OSTypeFromText("Kstr"));
    EXPECT_EQ(type, OSTypeFromText("kest"));
    CFRelease(file);
    CFRelease(folder);

    XString arch;
    GetMachineArch(&arch);
    struct utsname u {};
    uname(&u);
    EXPECT_STREQ(arch.Text(), u.machine);

    NSpec spec;
    EXPECT_EQ(spec.iZipPath, nullptr);
    EXPECT_EQ(spec.iSpec.vRefNum, kDisksViewRefNum);
    spec.SetZipPath("dir/in.zip");
    EXPECT_STREQ(spec.iZipPath, "dir/in.zip");
}

} // namespace
