// The roads by which items travel between panes.

#include "document/NDocument.h"

#include <QUrl>

bool NDocument::CopyRemoteFilesToLocal(const QList<NFileBrowserRow*>&, NFileBrowser*, const QUrl&,
                                       const QString&, bool) {
    return false;
}
