#pragma once
// The links of a pane's selection on the clipboard, shared by the copy-path and the S3 link commands.

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QString>
#include <QUrl>

namespace document {

// The text as it is, and the single item's URL beside it when there is one; no text leaves the clipboard
// as it was.
inline void PutLinksOnClipboard(const QString& text, const QUrl& url) {
    if (text.isEmpty())
        return;
    auto* data = new QMimeData;
    if (url.isValid() && !url.isEmpty())
        data->setUrls({url});
    data->setText(text);
    QApplication::clipboard()->setMimeData(data);
}

} // namespace document
