// The roads into and out of a pane that shows the inside of an archive.

#include "document/NDocument.h"

#include <QMimeData>

bool NDocument::CopyLocalFilesToZip(const QStringList&, FileInfoClass*, NFileBrowser*) {
    return false;
}

bool NDocument::CopyLocalFilesToZip(const QMimeData*, FileInfoClass*, NFileBrowser*) {
    return false;
}

bool NDocument::CopyZipFilesToLocalRemoteFromArray(const QStringList&, NFileBrowser*) {
    return false;
}

bool NDocument::CopyRemoteFilesToZip1(NFileBrowser*, FileInfoClass*, NFileBrowser*) {
    return false;
}

bool NDocument::CopyRemoteFilesToZip2(NFileBrowser*) {
    return false;
}

QString NDocument::MakeFolderStructure(const QString&, const QString&, const FileInfoClass*) {
    return QStringLiteral("-");
}

bool NDocument::LinkObject(const QString&, const QString&) {
    return false;
}
