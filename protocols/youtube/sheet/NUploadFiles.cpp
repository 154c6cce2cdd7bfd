/*
 * Builds and drives the upload-details sheet. InitWithFiles makes one NUpFile per path and, with a
 * window, lays out the widgets and fills the category pop-up from the shared list. Selecting a row
 * copies that record into the fields through ShowRecord. Each edit writes straight back into the
 * selected record, so iUpFiles holds what the user typed, and the upload button is recomputed
 * after every text change. The showing flag keeps the signals raised while ShowRecord fills the
 * fields from writing back. SetCategories, Categories and InitWithFiles each register the category
 * transformer first.
 */
#include "protocols/youtube/sheet/NUploadFiles.h"

#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/PlainText.h"
#include "platform/appkit/SheetPanel.h"
#include "protocols/youtube/sheet/NCategoryTransformer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

void RegisterTransformer() {
    // A function-local static is initialized once even with concurrent callers, so the transformer
    // is registered at most once per process.
    static const bool registered = [] {
        ValueTransformer::SetValueTransformer(NCategoryTransformer::kName,
                                              std::make_shared<NCategoryTransformer>());
        return true;
    }();
    (void)registered;
}

// Stores the widget's text key in its textKey property and returns the widget, so it can be tagged
// inline inside addWidget or addRow.
QWidget* WithKey(QWidget* w, const char* key) {
    w->setProperty("textKey", QString::fromLatin1(key));
    return w;
}

} // namespace

void NUploadFiles::SetCategories(const QList<Category>& categories) {
    RegisterTransformer();
    youtube::SetOfferedCategories(categories);
}

const QList<NUploadFiles::Category>& NUploadFiles::Categories() {
    RegisterTransformer();
    return youtube::OfferedCategories();
}

bool NUploadFiles::InitWithFiles(const QStringList& paths, bool withWindow) {
    RegisterTransformer();
    // Records are made before the layout, since BuildLayout adds one list row per record.
    for (const QString& p : paths)
        iUpFiles.append(NUpFile::InitWithPath(p));
    if (withWindow) {
        InitWithNib();
        BuildLayout();
        AttachPanel();
        for (const Category& c : Categories())
            iCategoryPopup->addItem(c.title, c.term);
        // Selecting row 0 emits currentRowChanged, whose handler fills the fields with the first
        // record; the pop-up is already filled, so that record's category can be found.
        if (!iUpFiles.isEmpty())
            iList->setCurrentRow(0);
        if (iCategoryPopup->count() > 0)
            iCategoryPopup->setCurrentIndex(0);
        iUpload->setEnabled(false);
    }
    controlTextDidChange();
    return true;
}

void NUploadFiles::BuildLayout() {
    iWindow->setObjectName(QStringLiteral("UploadFiles"));
    iWindow->setProperty("textKey", QStringLiteral("YTUploadTitle"));
    auto* main = new QVBoxLayout(iWindow);
    main->addWidget(WithKey(new QLabel(iWindow), "YTUploadPrompt"));
    auto* body = new QHBoxLayout;
    main->addLayout(body, 1);

    iList = new QListWidget(iWindow);
    iList->setObjectName(QStringLiteral("iList"));
    iList->setIconSize(QSize(32, 32));
    iList->setMinimumWidth(200);
    for (const NUpFile& f : iUpFiles) {
        auto* item = new QListWidgetItem(f.icon, f.title, iList);
        item->setToolTip(PlainToolTip(f.Description()));
    }
    body->addWidget(iList);

    auto* form = new QFormLayout;
    body->addLayout(form, 1);
    iName = new QLineEdit(iWindow);
    iDesc = new QLineEdit(iWindow);
    iKeys = new QLineEdit(iWindow);
    iCategoryPopup = new QComboBox(iWindow);
    iPrivate = new QCheckBox(iWindow);
    WithKey(iPrivate, "YTUploadPrivate");
    form->addRow(WithKey(new QLabel(iWindow), "YTUploadName"), iName);
    form->addRow(WithKey(new QLabel(iWindow), "YTUploadDesc"), iDesc);
    form->addRow(WithKey(new QLabel(iWindow), "YTUploadKeys"), iKeys);
    form->addRow(WithKey(new QLabel(iWindow), "YTUploadCategory"), iCategoryPopup);
    form->addRow(QString(), iPrivate);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(iWindow);
    cancel->setObjectName(QStringLiteral("iCancelBt"));
    WithKey(cancel, "BtnCancel");
    SheetPanel::SetTag(cancel, kSheetNo);
    iUpload = new QPushButton(iWindow);
    iUpload->setObjectName(QStringLiteral("iUpload"));
    WithKey(iUpload, "YTUploadButton");
    SheetPanel::SetTag(iUpload, kSheetYes);
    iUpload->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(iUpload);
    main->addLayout(buttons);

    QObject::connect(iList, &QListWidget::currentRowChanged, iWindow, [this](int row) { ShowRecord(row); });
    // Connects a field to one QString member of the selected record. textEdited fires only for
    // user edits, not for setText, so ShowRecord filling the fields does not write back.
    auto edit = [this](QLineEdit* field, QString NUpFile::*member) {
        QObject::connect(field, &QLineEdit::textEdited, iWindow, [this, member](const QString& text) {
            if (NUpFile* f = Selected()) {
                f->*member = text;
                if (member == &NUpFile::title)
                    iList->currentItem()->setText(text);
            }
            controlTextDidChange();
        });
    };
    edit(iName, &NUpFile::title);
    edit(iDesc, &NUpFile::desc);
    edit(iKeys, &NUpFile::keywords);
    QObject::connect(iCategoryPopup, &QComboBox::currentIndexChanged, iWindow, [this](int index) {
        NUpFile* f = Selected();
        // Ignored while ShowRecord sets the index, when no record is selected, or at -1, which
        // QComboBox reports when it is emptied.
        if (showing || !f || index < 0)
            return;
        // The item's own term: the class-wide list may have been replaced since the pop-up was filled.
        f->category = iCategoryPopup->itemData(index).toString();
    });
    QObject::connect(iPrivate, &QCheckBox::toggled, iWindow, [this](bool on) {
        if (NUpFile* f = Selected(); f && !showing)
            f->isPrivate = on;
    });
}

NUpFile* NUploadFiles::Selected() {
    // Null before the layout exists (iList unset), with no row selected, or with a row past the
    // records.
    const int row = iList ? iList->currentRow() : -1;
    return row >= 0 && row < iUpFiles.size() ? &iUpFiles[row] : nullptr;
}

void NUploadFiles::ShowRecord(int row) {
    if (row < 0 || row >= iUpFiles.size())
        return;
    const NUpFile& f = iUpFiles[row];
    showing = true;
    iName->setText(f.title);
    iDesc->setText(f.desc);
    iKeys->setText(f.keywords);
    // An unknown or empty term shows the first category, as the transformer would label it.
    const int category = iCategoryPopup->findData(f.category);
    // findData gives -1 for an unknown term. With three items the pop-up then shows index 0; with
    // none it keeps -1, the only index an empty pop-up has.
    iCategoryPopup->setCurrentIndex(category >= 0 || iCategoryPopup->count() == 0 ? category : 0);
    iPrivate->setChecked(f.isPrivate);
    showing = false;
    controlTextDidChange();
}

void NUploadFiles::controlTextDidChange() {
    if (!iUpload)
        return;
    // Example: with two records, the shown fields can all be filled and upload still stays
    // disabled if the other record has empty keywords.
    bool ok = !iName->text().isEmpty() && !iDesc->text().isEmpty() && !iKeys->text().isEmpty();
    for (const NUpFile& f : iUpFiles)
        ok = ok && f.IsComplete();
    iUpload->setEnabled(ok);
}

void NUploadFiles::ButtonPressed(QAbstractButton* sender) {
    // Text typed into a field is already in its record; taking the focus ends the editing as a click would.
    iWindow->setFocus();
    NSheet::ButtonPressed(sender);
}
