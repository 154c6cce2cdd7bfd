// The pane's side of archive work: whether it shows an archive, and the member-list files its jobs read.

#include "document/DocumentConstants.h"
#include "platform/folders/SpecialFolders.h"
#include "window/NFileBrowser.h"
#include "window/NZIP.h"

#include <QFile>

#include <cstdlib>
#include <string>
#include <unistd.h>

const void* NFileBrowser::ContainsZipListing() const {
    return iZip != nullptr && Type() == kPaneLocal ? iZip->Listing() : nullptr;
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
