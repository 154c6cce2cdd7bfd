#pragma once
// The sheet in which the user gives each video to upload its title, description, keywords, category and
// privacy before the YouTube client uploads them. The fields edit the record selected in the list. It ends
// with 1 (upload) or 2 (cancel); the questioner then takes upFiles().

#include "foundation/sheets/NSheet.h"
#include "protocols/youtube/YouTubeUpload.h"
#include "protocols/youtube/sheet/NUpFile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class NUploadFiles : public NSheet {
public:
    // One category offered: its label and the term the service knows it by.
    using Category = YouTubeCategory;

    // The categories every sheet offers, empty until the service's list arrived.
    static void SetCategories(const QList<Category>& categories);
    static const QList<Category>& Categories();

    // One record per path. With a window, lays out the sheet and fills the category pop-up. Either way the
    // first category is chosen and the upload button's state computed.
    bool InitWithFiles(const QStringList& paths, bool withWindow);
    // Commits the field being edited and ends the sheet with the button's tag.
    void ButtonPressed(QAbstractButton* sender) override;
    // Upload is possible only when the shown fields and every record have a title, description and keywords.
    void controlTextDidChange();

    QList<NUpFile>& upFiles() { return iUpFiles; }
    void setIIdValue(const QVariant& value) { iIdValue = value; }
    const QVariant& IIdValue() const { return iIdValue; }

    QList<NUpFile> iUpFiles;
    QListWidget* iList = nullptr;
    QComboBox* iCategoryPopup = nullptr;
    QPushButton* iUpload = nullptr;
    QLineEdit* iName = nullptr;
    QLineEdit* iDesc = nullptr;
    QLineEdit* iKeys = nullptr;
    QCheckBox* iPrivate = nullptr;
    QVariant iIdValue;

private:
    void BuildLayout();
    void ShowRecord(int row);
    NUpFile* Selected();
    bool showing = false; // filling the fields from a record, not editing it
};
