// The pane's side of archive work: whether it shows an archive, and the member-list files its jobs read.

#include "document/DocumentConstants.h"
#include "foundation/files/FileManager.h"
#include "platform/folders/SpecialFolders.h"
#include "window/NBackFwd.h"
#include "window/NFileBrowser.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <string>
#include <unistd.h>

const void* NFileBrowser::ContainsZipListing() const {
    if (iZip == nullptr || Type() != kPaneLocal)
        return nullptr;
    // The pane's own archive object keeps its last listing after the pane has left the archive: the path
    // control says whether the pane shows a folder of it now. An object put in its place answers itself.
    if (iZip == iOwnZip.get() && (!iPathSelector || !WndController::ZipPathOfEntry(iPathSelector, 0)))
        return nullptr;
    return iZip->Listing();
}

bool NFileBrowser::ShowArchiveLocation(const QString& archive, const QString& inner) {
    FSSpec spec;
    if (iZip == nullptr || IsLocked() ||
        !CPathToFSSpec(QFile::encodeName(archive).constData(), nullptr, &spec) ||
        !QFileInfo(archive).isFile())
        return false;
    iZip->SetFile(archive, &spec);
    const QByteArray folder = inner.toUtf8();
    iZip->GetListingForFolder(folder.isEmpty() ? nullptr : folder.constData(),
                              QLatin1String(kZipLocationMarker));
    LockForLocalZip();
    if (iDelegate)
        iDelegate->SetStopButton();
    return true;
}

FILE* NFileBrowser::OpenZipTempFile() {
    // One list per pane: the list of the previous job is not left behind in the folder.
    RemoveZipTempFile();
    // A private folder and a name of mkstemp's: no other user can plant or read the list an archive tool
    // is about to follow.
    const std::string folder = UserTemporaryFolder();
    if (folder.empty())
        return nullptr;
    std::string name = folder + "/zip-list.XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
        ::unlink(name.c_str());
        return nullptr;
    }
    iTmpZipFile = QString::fromStdString(name);
    return file;
}

QByteArray NFileBrowser::AddToZipFile(const QByteArray& name, const QByteArray& path, FILE* file) {
    const QByteArray line = path + name;
    // The list is read line by line: a line feed inside a name would name other members.
    if (file == nullptr || line.contains('\n') || line.contains('\0'))
        return QByteArray();
    if (std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file) !=
            static_cast<size_t>(line.size()) ||
        std::fputc('\n', file) == EOF)
        return QByteArray();
    return line;
}

void NFileBrowser::RemoveZipTempFile() {
    if (!iTmpZipFile.isEmpty())
        QFile::remove(iTmpZipFile);
    iTmpZipFile.clear();
}

bool NFileBrowser::WriteZipTempFile(const QList<QByteArray>& names, const QByteArray& path) {
    FILE* file = OpenZipTempFile();
    if (file == nullptr)
        return false;
    bool written = true;
    for (const QByteArray& name : names)
        written = written && !AddToZipFile(name, path, file).isEmpty();
    written = std::fclose(file) == 0 && written;
    if (!written)
        RemoveZipTempFile();
    return written;
}
