// Local folders listed into file lists.
#include "document/DocumentConstants.h"
#include "document/LocalFolderReader.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NBackFwd.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/NZIP.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <array>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <strings.h>

namespace {
// A file a pane opens as a folder of its own: a name the archive tools take, by its extension.
bool IsArchiveName(const char* name) {
    return NZIP::ZipType(QFile::decodeName(name)) != kZipOther;
}

// Most names are plain ASCII, which needs no converter to become text.
bool IsAscii(const char* name) {
    for (; *name != '\0'; ++name)
        if (static_cast<unsigned char>(*name) >= 0x80)
            return false;
    return true;
}

} // namespace

UTCDateTime NDocument::LocalItemDate(const struct stat& st) {
    if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000L)
        return UTCDateTimeFromTimespec(st.st_mtim);
    return UTCDateTimeFromUnixSeconds(st.st_mtime);
}

LocalFolderReader::~LocalFolderReader() {
    if (iFolderFd >= 0)
        close(iFolderFd);
}

// The folder by its bytes: a path that is no UTF-8 would name another folder once turned into text.
bool LocalFolderReader::Open(const std::string& folder) {
    iDir.reset(opendir(folder.c_str()));
    if (iFolderFd >= 0)
        close(iFolderFd);
    iFolderFd = iDir ? dup(dirfd(iDir.get())) : -1;
    iFolder = folder;
    iShowHidden = PrefsShowHidden();
    iWithPerm = PrefsCol5();
    // The folder's part of every entry's spec is made once: a big folder would otherwise normalise its own
    // path, and walk it in the kernel, once per entry.
    iSpecMade = iDir != nullptr && FSMakeFSSpec(iFolder.c_str(), "x", &iSpec) == noErr;
    return iDir != nullptr && iFolderFd >= 0;
}

bool LocalFolderReader::Shown(const char* name) const {
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return name[0] != '.' || iShowHidden;
}

bool LocalFolderReader::Read(std::vector<std::unique_ptr<FileInfoClass>>* entries, size_t most) {
    Names names;
    const bool more = ReadNames(&names, most);
    for (const Name& name : names)
        if (auto entry = MakeEntry(name.name))
            entries->push_back(std::move(entry));
    return more;
}

bool LocalFolderReader::ReadNames(std::vector<Name>* names, size_t most) {
    if (!iDir)
        return false;
    for (size_t read = 0; most == 0 || read < most;) {
        const dirent* item = readdir(iDir.get());
        if (item == nullptr) {
            iDir.reset();
            return false;
        }
        if (!Shown(item->d_name))
            continue;
        // A link is no folder here, as for the entry, which does not follow it.
        bool folder = item->d_type == DT_DIR;
        if (item->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = fstatat(iFolderFd, item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        names->push_back({item->d_name, folder});
        ++read;
    }
    return true;
}

std::unique_ptr<FileInfoClass> LocalFolderReader::MakeEntry(const std::string& itemName) const {
    if (!iSpecMade)
        return nullptr;
    const char* name = itemName.c_str();
    struct stat st {};
    if (fstatat(iFolderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return nullptr; // gone since it was read: nothing to show
    FSSpec spec = iSpec;
    spec.name = itemName;
    UInt32 attrib = 0;
    if (S_ISDIR(st.st_mode))
        attrib |= kAttribFolder;
    if (S_ISLNK(st.st_mode))
        attrib |= kAttribAlias;
    if (name[0] == '.')
        attrib |= kAttribHidden;
    if (IsArchiveName(name))
        attrib |= kAttribArchive;
    const UTCDateTime date = NDocument::LocalItemDate(st);
    const std::array<char, 11> perm = NAppHelp::GetPermString(st.st_mode);
    const UInt64 size = S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? static_cast<UInt64>(st.st_size) : 0;
    auto entry =
        std::make_unique<FileInfoClass>(&spec, nullptr, size, attrib, &date,
                                        iWithPerm ? perm.data() : nullptr, static_cast<UInt64>(st.st_ino));
    // The localized name of a local item is its file name; bytes that are no UTF-8 are still shown,
    // replaced, while the spec keeps them for every operation on the item.
    CFStringRef displayName = IsAscii(name) ? CFStringCreateWithQString(QString::fromLatin1(name))
                                            : CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
    if (displayName == nullptr)
        displayName = CFStringCreateWithQString(QString::fromUtf8(name));
    entry->cname = displayName;
    CFRelease(displayName);
    return entry;
}

namespace {
bool ListFolder(CFileInfoList* list, const std::string& folder) {
    if (list == nullptr)
        return false;
    list->DeleteAll();
    LocalFolderReader reader;
    if (!reader.Open(folder))
        return false;
    std::vector<std::unique_ptr<FileInfoClass>> entries;
    reader.Read(&entries, 0);
    for (auto& entry : entries)
        list->Add(entry.release());
    return true;
}
} // namespace

bool NDocument::GetListing(CFileInfoList* list, const QString& folderPath) {
    return ListFolder(list, folderPath.toStdString());
}

bool NDocument::GetListing(CFileInfoList* list, const FSRef* folder) {
    if (folder == nullptr || folder->path.empty())
        return false;
    return ListFolder(list, folder->path);
}

// ---- Filling the pane ----

void NDocument::FillVolumeList(NFileBrowser* brws) {
    if (brws == nullptr)
        return;
    // The rows point into the list about to be replaced: they go first.
    brws->RemoveAllRows();
    ListMountedVolumes(&brws->iListing, PrefsCol5());
    brws->CanGoUp(false);
    brws->iCurrentDirSpec.reset();
    brws->iCurrentPathString.clear();
}

bool NDocument::FillFileListFromDir(NFileBrowser* brws, const FSSpec* spec) {
    if (brws == nullptr)
        return false;
    StopLocalCount(brws);
    if (spec == nullptr || spec->vRefNum == kDisksViewRefNum) {
        FillVolumeList(brws);
        if (brws->BackFwd())
            brws->BackFwd()->AddPath(QString());
        if (brws->iTabs)
            brws->iTabs->SetTitleForTabWithBrowser(brws, LoadLocalized(QString::fromLatin1(kMyComputerKey)));
        return true;
    }
    FSRef ref;
    CFileInfoList read;
    const bool found = FSpMakeFSRef(spec, &ref) == noErr;
    const LocalFolderDate date = found ? DateLocalFolder(ref.path) : LocalFolderDate{};
    // Read before anything changes: a folder that cannot be read leaves the pane where it was.
    if (!found || !GetListing(&read, &ref)) {
        QApplication::beep();
        return false;
    }
    EnterLocalFolder(brws, *spec, ref.path, date);
    brws->iListing = read;
    return true;
}

NDocument::LocalFolderDate NDocument::DateLocalFolder(const std::string& folder) {
    LocalFolderDate date;
    struct stat st {};
    date.dated = stat(folder.c_str(), &st) == 0;
    if (date.dated) {
        date.time = LocalItemDate(st);
        date.recent = st.st_mtime + kFolderDateStepSeconds >= time(nullptr);
    }
    return date;
}

void NDocument::EnterLocalFolder(NFileBrowser* brws, const FSSpec& spec, const std::string& folder,
                                 const LocalFolderDate& date) {
    const QString path = QString::fromStdString(folder);
    brws->CanGoUp(true);
    if (NBackFwd* history = brws->BackFwd()) {
        history->AddPath(path);
        if (!brws->Empty() && QDir::isAbsolutePath(brws->iCurrentPathString))
            history->UpdatePath(brws->iCurrentPathString, std::nullopt, brws->ScrollPosition());
    }
    if (brws->iTabs)
        brws->iTabs->SetTitleForTabWithBrowser(brws, path);
    if (date.dated) {
        brws->iCurrentDirTime = date.time;
        brws->iCurrentDirTimeRecent = date.recent;
    }
    brws->iCurrentDirSpec = spec;
    brws->RemoveAllRows();
    // The pane follows the folder from here, whatever it showed before: leaving an archive, the path
    // control still names the archive's folders until the road out has changed it, and the refresh that
    // follows the listing takes the pane for one inside the archive.
    brws->SetCurrentPathString(path);
}

namespace {
// Adds a row per entry (made by `row` from the entry), up to `most` of them (0: all) from the position given;
// the first entry sets the layout: the volume list (its first entry a volume) is wide, with the dates; a
// folder's is narrow without them. Answers the position after the last entry taken.
template <typename MakeRow>
int AddRows(NFileBrowser* brws, CFileInfoList* listing, bool withDateColumn, MakeRow row, int most = 0) {
    FileInfoClass* entry = nullptr;
    int position = 0;
    bool first = true;
    for (int taken = 0; (most == 0 || taken < most) && listing->GetNext(&entry, &position); ++taken) {
        if (entry == nullptr)
            continue;
        if (first) {
            const bool volumes = (entry->attrib & kAttribVolume) != 0;
            brws->SetPlacardSize(volumes ? kVolumesPlacardWidth : kFolderPlacardWidth);
            if (withDateColumn)
                brws->SetDateColumn(volumes);
        }
        first = false;
        brws->AddTopRow(row(entry));
    }
    return position;
}
} // namespace

void NDocument::AddFileListToBrowser(NFileBrowser* brws, CFileInfoList* listing, const QString& select) {
    AddFileListToBrowser(brws, listing, select, 0);
}

int NDocument::AddFileListToBrowser(NFileBrowser* brws, CFileInfoList* listing, const QString& select,
                                    int most) {
    if (brws == nullptr || listing == nullptr)
        return 0;
    brws->RemoveAllRows();
    brws->ClearWaitingForList();
    const int position = AddRows(
        brws, listing, true, [](FileInfoClass* entry) { return entry; }, most);
    brws->RefreshAndSelect(select);
    return position;
}

void NDocument::MergeFileListToBrowser(NFileBrowser* brws, CFileInfoList* listing, const QString&) {
    if (brws == nullptr || listing == nullptr)
        return;
    // The rows point into the pane's own list: the copies live there.
    AddRows(brws, listing, false, [brws](FileInfoClass* entry) {
        auto* copy = new FileInfoClass(*entry);
        brws->iListing.Add(copy);
        return copy;
    });
    // The rows of a later page join those shown: the view shows them in order, the selection kept.
    if (brws->SelectedRow() == nullptr)
        brws->RefreshAndSelectFirstElement();
    else
        brws->RefreshRestoreSelection(true);
}
