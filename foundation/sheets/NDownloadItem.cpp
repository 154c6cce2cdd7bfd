/*
 * Shows a download's source item and its destination folder. The folder button opens a
 * window-modal folder chooser, which reports back through BrowseChoosen and may replace the
 * destination. Any other button copies the source field into iName and lets the base end the
 * sheet.
 */
#include "foundation/sheets/NDownloadItem.h"

#include "platform/appkit/SheetPanel.h"
#include "platform/files/FileRefs.h"
#include "ui_DownloadItem.h"

#include <QFileDialog>
#include <QLineEdit>

void NDownloadItem::InitWithNib() {
    NSheet::InitWithNib();
    Ui::DownloadItem ui;
    ui.setupUi(iWindow);
    iDstItem = ui.iDstItem;
    iSrcItem = ui.iSrcItem;
    AttachPanel();
    iName.clear();
}

void NDownloadItem::SetSrcItem(const QString& name) {
    iSrcItem->setText(name);
}

void NDownloadItem::SetDestFolder(const FSSpec& folder) {
    iDstSpec = folder;
    iDstItem->setText(QString::fromStdString(FSSpecPath(folder)));
}

void NDownloadItem::ButtonPressed(QAbstractButton* sender) {
    if (SheetPanel::Tag(sender) != kChooseFolderTag) {
        iName = iSrcItem->text();
        NSheet::ButtonPressed(sender);
        return;
    }
    // A press while the chooser is open is ignored; iChooser is a QPointer, so it turns null once
    // the dialog deletes itself on close.
    if (iChooser)
        return;
    auto* chooser = new QFileDialog(iWindow);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly, true);
    const QString start = iDstItem->text();
    if (!start.isEmpty())
        chooser->setDirectory(start);
    iChooser = chooser;
    QObject::connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
        const QStringList chosen = chooser->selectedFiles();
        // Accepted becomes code 1 and anything else code 2; an empty selection passes an empty
        // path, which BrowseChoosen ignores.
        BrowseChoosen(result == QDialog::Accepted ? 1 : 2, chosen.isEmpty() ? QString() : chosen.first());
    });
    chooser->open();
}

void NDownloadItem::BrowseChoosen(int returnCode, const QString& chosen) {
    if (returnCode == 1 && !chosen.isEmpty()) {
        FSRef ref;
        FSSpec spec;
        bool isFolder = false;
        // Only a path that resolves to a folder and converts to an FSSpec replaces the
        // destination; otherwise the old one stays.
        if (FSPathMakeRef(chosen.toUtf8().constData(), &ref, &isFolder) == noErr && isFolder &&
            FSRefMakeFSSpec(&ref, &spec) == noErr)
            SetDestFolder(spec);
    }
    // The sheet comes back to the front after the chooser closes, whatever the chooser's result.
    iWindow->raise();
    iWindow->activateWindow();
}
