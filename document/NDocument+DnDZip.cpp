// The roads into and out of a pane that shows the inside of an archive. Files go into an archive from a
// temporary folder that holds them at the paths they are to have inside it, named by a member-list file;
// members come out through a list file too. Whatever a road made is removed again when it does not start.

#include "document/ActionSheets.h"
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NZIP.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSet>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* kScratchPrefix = "tar.";

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A name that stays one component inside the scratch folder and one line of the list.
bool IsPlainName(const QByteArray& name) {
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\n') &&
           !name.contains('\0');
}

// A member path taken out of an archive: relative, each component a plain name (a folder's own "/" at the
// end aside), so nothing is written outside the destination whatever the archive tool does with it.
bool IsMemberPath(const QByteArray& path) {
    const QByteArray trimmed = path.endsWith('/') ? path.chopped(1) : path;
    if (trimmed.isEmpty())
        return false;
    for (const QByteArray& component : trimmed.split('/'))
        if (!IsPlainName(component))
            return false;
    return true;
}

// The pane's archive object when the pane shows an archive and no archive job of it runs: a running job
// still reads the list file a new road would replace.
NZIP* ShownArchive(const NFileBrowser* pane) {
    if (pane == nullptr || pane->iZip == nullptr || pane->ContainsZipListing() == nullptr ||
        pane->iLocalZipInProgress)
        return nullptr;
    return pane->iZip;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a road links into, which a linked folder may hold: it is passed over.
struct Avoid {
    dev_t device = 0;
    ino_t node = 0;
};

// Hard links the item at from as to; a folder is made anew and its members linked into it. A symbolic link
// is linked as itself, so nothing outside the item is ever reached.
bool LinkTree(const std::string& from, const std::string& to, const Avoid& avoid) {
    struct stat st {};
    if (from.empty() || to.empty() || ::lstat(from.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode) && st.st_dev == avoid.device && st.st_ino == avoid.node)
        return true;
    if (!S_ISDIR(st.st_mode))
        return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
    if (::mkdir(to.c_str(), 0700) != 0)
        return false;
    DIR* folder = ::opendir(from.c_str());
    if (folder == nullptr)
        return false;
    bool linked = true;
    while (linked) {
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        linked = LinkTree(from + '/' + name, to + '/' + name, avoid);
    }
    ::closedir(folder);
    // The archive records the folder's mode; the owner keeps full access so the folder can be removed.
    return linked && ::chmod(to.c_str(), (st.st_mode & 07777) | S_IRWXU) == 0;
}

// The archive's folder (and the drop row below it) made inside scratch (its path bytes), one component at a
// time; the relative path, or none when a component cannot be made or would leave the scratch folder.
std::optional<QString> BuildFolderStructure(const std::string& scratch, const QString& zipFolder,
                                            const FileInfoClass* row) {
    const std::string base = WithoutTrailingSlashes(scratch);
    if (base.empty())
        return std::nullopt;
    if (!IsFolder(base) && ::mkdir(base.c_str(), 0700) != 0)
        return std::nullopt;
    QString relative = zipFolder;
    if (row != nullptr && row->name.Text() != nullptr && *row->name.Text() != '\0') {
        if (!relative.isEmpty() && !relative.endsWith(QLatin1Char('/')))
            relative += QLatin1Char('/');
        relative += QString::fromUtf8(row->name.Text());
    }
    QStringList made;
    std::string path = base;
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray bytes = QByteArray::fromStdString(document::LocalPathBytes(component));
        if (!IsPlainName(bytes))
            return std::nullopt;
        path += '/' + bytes.toStdString();
        if (::mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && IsFolder(path)))
            return std::nullopt;
        made << component;
    }
    return made.join(QLatin1Char('/'));
}

// What a road makes on its way: a scratch folder from mkdtemp and the pane's list file. Both go again unless
// the road hands them to a started job.
class ArchiveScratch {
public:
    explicit ArchiveScratch(NFileBrowser* pane) : iPane(pane) {}
    ~ArchiveScratch() {
        if (iKept)
            return;
        if (!iFolder.empty())
            DeleteCPathRecursive(iFolder.c_str());
        if (iListMade && iPane != nullptr)
            iPane->RemoveZipTempFile();
    }
    ArchiveScratch(const ArchiveScratch&) = delete;
    ArchiveScratch& operator=(const ArchiveScratch&) = delete;

    // A new folder "tar.XXXXXX" of mode 0700 in parent.
    bool MakeFolder(const std::string& parent) {
        if (parent.empty())
            return false;
        std::string name = WithoutTrailingSlashes(parent);
        if (name != "/")
            name += '/';
        name += kScratchPrefix;
        name += "XXXXXX";
        if (::mkdtemp(name.data()) == nullptr)
            return false;
        iFolder = name;
        return true;
    }
    const std::string& Folder() const { return iFolder; }
    // Any bytes a local folder's name may hold come back from this text unchanged.
    QString FolderText() const { return document::LocalPathText(iFolder); }
    // The path inside the scratch folder of the relative folder.
    std::string Inside(const QString& relative) const {
        return relative.isEmpty() ? iFolder : iFolder + '/' + document::LocalPathBytes(relative);
    }
    // The pane's new list file naming each name below the relative folder, closed.
    bool WriteList(const QString& relative, const QList<QByteArray>& names) {
        FILE* file = iPane->OpenZipTempFile();
        if (file == nullptr)
            return false;
        iListMade = true;
        const QByteArray prefix = relative.isEmpty()
                                      ? QByteArray()
                                      : QByteArray::fromStdString(document::LocalPathBytes(relative)) + '/';
        bool written = true;
        for (const QByteArray& name : names)
            written = written && !NFileBrowser::AddToZipFile(name, prefix, file).isEmpty();
        return std::fclose(file) == 0 && written;
    }
    void Keep() { iKept = true; }

private:
    NFileBrowser* iPane;
    std::string iFolder;
    bool iListMade = false;
    bool iKept = false;
};

// A remote download into an archive lands in a scratch folder of the cache folder. The archive's upload
// folder names it until the append; a text there that is not such a folder is never deleted.
bool IsDownloadScratch(const char* path) {
    const QString cache = NAppHelp::MainCacheFolder();
    if (path == nullptr || cache.isEmpty())
        return false;
    const std::string folder = WithoutTrailingSlashes(path);
    return PathParent(folder) == WithoutTrailingSlashes(QFile::encodeName(cache).toStdString()) &&
           PathLastComponent(folder).rfind(kScratchPrefix, 0) == 0 && IsFolder(folder);
}

// The names the items keep inside the archive, one each: two items of one name would land on one place.
std::optional<QList<QByteArray>> DistinctNames(const std::vector<std::string>& paths) {
    QList<QByteArray> names;
    QSet<QByteArray> seen;
    for (const std::string& path : paths) {
        const QByteArray name = QByteArray::fromStdString(PathLastComponent(path));
        if (!IsPlainName(name) || seen.contains(name))
            return std::nullopt;
        seen.insert(name);
        names << name;
    }
    return names;
}

} // namespace

bool NDocument::ZipTakesItems(NFileBrowser* pane) {
    NZIP* zip = ShownArchive(pane);
    if (zip == nullptr)
        return false;
    // A compressed tar archive is tried too: tar refuses to change it, which the job's end reports.
    return zip->Type() != kZipOther;
}

bool NDocument::CopyLocalFilesToZip(const QStringList& paths, FileInfoClass* row, NFileBrowser* pane) {
    if (!ZipTakesItems(pane))
        return false;
    NZIP* zip = pane->iZip;
    std::vector<std::string> sources;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const std::string source = WithoutTrailingSlashes(document::LocalPathBytes(path));
        if (source.front() != '/' || source == "/")
            return false;
        sources.push_back(source);
    }
    const std::optional<QList<QByteArray>> names = DistinctNames(sources);
    if (sources.empty() || !names)
        return false;
    // The scratch folder sits beside the first item, so its hard links stay on one file system.
    ArchiveScratch scratch(pane);
    if (!scratch.MakeFolder(PathParent(sources.front())))
        return false;
    const std::optional<QString> relative = BuildFolderStructure(scratch.Folder(), zip->Folder(), row);
    if (!relative)
        return false;
    const std::string into = scratch.Inside(*relative);
    struct stat made {};
    if (::lstat(scratch.Folder().c_str(), &made) != 0)
        return false;
    // An item left out would leave the archive short without a word: one that cannot be linked stops all.
    for (size_t i = 0; i < sources.size(); ++i)
        if (!LinkTree(sources[i], into + '/' + (*names)[static_cast<qsizetype>(i)].toStdString(),
                      Avoid{made.st_dev, made.st_ino}))
            return false;
    if (!scratch.WriteList(*relative, *names))
        return false;
    pane->LockForLocalZip();
    SetStopButton();
    if (!zip->AppendFile(pane->iTmpZipFile, scratch.FolderText())) {
        pane->UnlockForLocalZip();
        SetStopButton();
        return false;
    }
    scratch.Keep();
    return true;
}

bool NDocument::CopyLocalFilesToZip(const QMimeData* data, FileInfoClass* row, NFileBrowser* pane) {
    if (data == nullptr || !data->hasUrls())
        return false;
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << document::LocalPathText(document::LocalFileBytes(url));
    return CopyLocalFilesToZip(paths, row, pane);
}

bool NDocument::WriteZipMemberList(const QStringList& names, NFileBrowser* pane) {
    NZIP* zip = ShownArchive(pane);
    if (zip == nullptr || names.isEmpty())
        return false;
    const QByteArray inner = zip->Folder().toUtf8();
    if (!inner.isEmpty() && !IsMemberPath(inner))
        return false;
    for (const QString& name : names)
        if (!IsMemberPath(name.toUtf8()))
            return false;
    QList<QByteArray> lines;
    for (const QString& name : names)
        lines << name.toUtf8();
    return pane->WriteZipTempFile(lines, inner);
}

bool NDocument::CopyZipFilesToLocalRemoteFromArray(const QStringList& names, NFileBrowser* pane) {
    NZIP* zip = ShownArchive(pane);
    // The pane beside the archive, also where the window pairs its panes by their strips only.
    NFileBrowser* target = BesidePane(pane, iWC);
    if (zip == nullptr || target == nullptr || names.isEmpty())
        return false;
    const bool remote = target->Type() == kPaneRemote;
    QString folder;
    if (remote) {
        if (!target->iConnectInfo)
            return false;
    } else {
        if (target->Type() != kPaneLocal || !target->iCurrentDirSpec)
            return false;
        folder = document::LocalPathText(FSSpecPath(*target->iCurrentDirSpec));
        if (folder.isEmpty())
            return false;
    }
    if (!WriteZipMemberList(names, pane))
        return false;
    pane->LockForLocalZip();
    SetStopButton();
    bool started;
    if (remote) {
        zip->SetServer(target->iConnectInfo.get(), nullptr);
        zip->SetUploadTarget(target);
        // The server pane stays where it is until the members are handed to it.
        target->Lock();
        started = zip->UnpackFile(pane->iTmpZipFile, QString(), kZipUnpackForUpload);
        if (!started)
            target->Unlock();
    } else {
        started = zip->UnpackFile(pane->iTmpZipFile, folder, kZipUnpackToFolder);
    }
    if (!started) {
        pane->UnlockForLocalZip();
        pane->RemoveZipTempFile();
        SetStopButton();
    }
    return started;
}

QStringList NDocument::ZipMemberNames(const std::vector<NFileBrowserRow*>& rows) {
    QStringList names;
    for (const NFileBrowserRow* row : rows)
        if (const FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr) {
            QString name = QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
            if (name.isEmpty() || name == QLatin1String(".."))
                continue;
            if (entry->attrib & kAttribFolder)
                name += QLatin1Char('/');
            names << name;
        }
    return names;
}

bool NDocument::DeleteZipMembers(const std::vector<NFileBrowserRow*>& rows, NFileBrowser* pane) {
    NZIP* zip = ShownArchive(pane);
    if (zip == nullptr || !WriteZipMemberList(ZipMemberNames(rows), pane))
        return false;
    pane->LockForLocalZip();
    SetStopButton();
    if (zip->DeleteFile(pane->iTmpZipFile))
        return true;
    pane->UnlockForLocalZip();
    pane->RemoveZipTempFile();
    SetStopButton();
    return false;
}

namespace {

// Takes the members out to a place of their own; the job's end hands them on by the type.
bool ExtractZipMembers(NDocument* document, const QStringList& names, NFileBrowser* pane, int type) {
    NZIP* zip = ShownArchive(pane);
    if (zip == nullptr || !document->WriteZipMemberList(names, pane))
        return false;
    pane->LockForLocalZip();
    document->SetStopButton();
    if (zip->UnpackFile(pane->iTmpZipFile, QString(), type))
        return true;
    pane->UnlockForLocalZip();
    pane->RemoveZipTempFile();
    document->SetStopButton();
    return false;
}

} // namespace

bool NDocument::OpenZipMembers(const QStringList& names, NFileBrowser* pane) {
    return ExtractZipMembers(this, names, pane, kZipUnpackForOpening);
}

bool NDocument::ViewZipMembers(const QStringList& names, NFileBrowser* pane) {
    return ExtractZipMembers(this, names, pane, kZipUnpackForViewing);
}

bool NDocument::EditZipMembers(const QStringList& names, NFileBrowser* pane) {
    return ExtractZipMembers(this, names, pane, kZipUnpackForEditor);
}

bool NDocument::CopyRemoteFilesToZip1(NFileBrowser* source, FileInfoClass* row, NFileBrowser* pane) {
    if (source == nullptr || !ZipTakesItems(pane))
        return false;
    NZIP* zip = pane->iZip;
    if (source->Type() != kPaneRemote || source->iPromisedNodes.empty())
        return false;
    std::vector<std::string> items;
    QList<NFileBrowserRow*> promised;
    for (const std::unique_ptr<NFileBrowserRow>& node : source->iPromisedNodes) {
        if (node == nullptr)
            return false;
        // A kept copy is named by its relative path; the download keeps the last name.
        items.push_back(WithoutTrailingSlashes(QFile::encodeName(node->iName).toStdString()));
        promised << node.get();
    }
    const std::optional<QList<QByteArray>> names = DistinctNames(items);
    const QString cache = NAppHelp::MainCacheFolder();
    if (!names || cache.isEmpty() || !QDir().mkpath(cache))
        return false;
    ArchiveScratch scratch(pane);
    if (!scratch.MakeFolder(QFile::encodeName(cache).toStdString()))
        return false;
    const std::optional<QString> relative = BuildFolderStructure(scratch.Folder(), zip->Folder(), row);
    if (!relative || !scratch.WriteList(*relative, *names))
        return false;
    source->iZipDestination = pane;
    pane->LockForLocalZip();
    zip->SetServer(source->iConnectInfo.get(), scratch.Folder().c_str());
    const QUrl into = document::LocalFileUrl(scratch.Inside(*relative));
    // Only the end of the pane's own download carries on into the archive, so this download never goes to
    // the transfer manager: there it would leave the archive pane locked for good.
    NMTMLink* const manager = std::exchange(iTransferQueue, nullptr);
    const bool started = CopyRemoteFilesToLocal(promised, source, into);
    iTransferQueue = manager;
    if (!started) {
        // Nothing will come to append: the archive forgets the folder that goes now.
        source->iZipDestination = nullptr;
        zip->SetServer(nullptr, nullptr);
        pane->UnlockForLocalZip();
        return false;
    }
    scratch.Keep();
    return true;
}

bool NDocument::CopyRemoteFilesToZip2(NFileBrowser* source) {
    NFileBrowser* pane = source != nullptr ? source->iZipDestination : nullptr;
    if (pane == nullptr)
        return false;
    NZIP* zip = pane->iZip;
    const char* folder = zip != nullptr ? zip->UploadFolder() : nullptr;
    const bool shown = zip != nullptr && pane->ContainsZipListing() != nullptr;
    if (shown && folder != nullptr && !pane->iTmpZipFile.isEmpty()) {
        source->iZipDestination = nullptr;
        SetStopButton();
        if (zip->AppendFile(pane->iTmpZipFile, document::LocalPathText(folder)))
            return true;
        source->iZipDestination = pane;
    }
    AbandonZipDestination(source);
    return false;
}

void NDocument::AbandonZipDestination(NFileBrowser* source, bool paneGoes) {
    NFileBrowser* pane = source != nullptr ? source->iZipDestination : nullptr;
    if (pane == nullptr)
        return;
    source->iZipDestination = nullptr;
    NZIP* zip = pane->iZip;
    const char* folder = zip != nullptr ? zip->UploadFolder() : nullptr;
    // A pane on its way out starts nothing more: unlocking would run the listings it kept waiting.
    if (!paneGoes) {
        pane->UnlockForLocalZip();
        SetStopButton();
    }
    if (IsDownloadScratch(folder))
        DeleteCPathRecursive(WithoutTrailingSlashes(folder).c_str());
    if (zip != nullptr)
        zip->SetServer(nullptr, nullptr);
    pane->RemoveZipTempFile();
}

QString NDocument::MakeFolderStructure(const QString& tempFolder, const QString& zipFolder,
                                       const FileInfoClass* row) {
    // "-" is also a folder's name: the roads themselves go by the optional answer.
    return BuildFolderStructure(document::LocalPathBytes(tempFolder), zipFolder, row)
        .value_or(QStringLiteral("-"));
}

bool NDocument::LinkObject(const QString& source, const QString& destination) {
    return LinkTree(document::LocalPathBytes(source), document::LocalPathBytes(destination), Avoid{});
}
