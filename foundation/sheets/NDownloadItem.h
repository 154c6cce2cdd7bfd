#pragma once
// The path of a remote item to download and the local folder it goes to. The folder button opens a
// folder chooser on the sheet; cancelling it keeps the destination.

#include "foundation/sheets/NSheet.h"
#include "platform/files/FilesTypes.h"

#include <QPointer>
#include <QString>

class QFileDialog;
class QLineEdit;

class NDownloadItem : public NSheet {
public:
    static constexpr int kChooseFolderTag = 32;

    void InitWithNib();
    void SetSrcItem(const QString& name);
    // The path field shows the folder's path, or nothing when it has none.
    void SetDestFolder(const FSSpec& folder);
    // The folder button opens the chooser; any other button reads the item's path and ends the sheet.
    void ButtonPressed(QAbstractButton* sender) override;
    // The chooser's end: code 1 with a chosen folder makes it the destination.
    void BrowseChoosen(int returnCode, const QString& chosen);

    QLineEdit* iDstItem = nullptr;
    QLineEdit* iSrcItem = nullptr;
    FSSpec iDstSpec{};
    QString iName;
    QPointer<QFileDialog> iChooser; // while the folder chooser is open
};
