// Making an archive of a local selection and expanding a local archive: the panels that ask where, and the
// pane's archive object that does the work once a panel's end (NDocument+SheetAnswersNeighbours.cpp)
// hands it over.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/SheetEndLinks.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>

namespace {

// The save panel of Pack: the document sees the name the user confirmed before the panel takes it, so the
// chosen kind's extension is on the name the panel checks for an existing file.
class PackPanel : public QFileDialog {
public:
    // Holds the document through a QPointer, so a document that is gone by the time the user
    // confirms leaves the typed name untouched.
    PackPanel(QWidget* parent, NDocument* document) : QFileDialog(parent), iDocument(document) {}

    // Runs before the base accept. Only a non-empty choice that is not a folder is passed to the
    // document for the chosen kind's extension. For example, "Photos" with the kind "zip" comes
    // back as "Photos.zip" and is put back into the panel.
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (iDocument && !chosen.isEmpty() && !chosen.front().isEmpty() &&
            !QFileInfo(chosen.front()).isDir()) {
            const QString named = iDocument->PanelUserEnteredFilename(chosen.front(), true);
            // An unchanged name is not selected again. For example, "Photos.zip" with the kind
            // "zip" is left as it is.
            if (named != chosen.front())
                selectFile(named);
        }
        QFileDialog::accept();
    }

private:
    QPointer<NDocument> iDocument;
};

// The pane's own archive object does the work of both panels.
class PaneArchiveLink : public NZipLink {
public:
    // Returns false, and writes nothing, when the pane has no archive object or nothing is chosen.
    // Member names go into the pane's temp list as local 8-bit encoded bytes, and that list file
    // is what the archive object reads. The temp file is removed here only when the create fails.
    bool Create(NFileBrowser* pane, const QStringList& members, const QString& folder, int type,
                const QString& destination, const QStringList& params) override {
        NZIP* zip = pane != nullptr ? pane->iZip : nullptr;
        if (zip == nullptr || members.isEmpty())
            return false;
        QList<QByteArray> names;
        for (const QString& member : members)
            names << QFile::encodeName(member);
        if (!pane->WriteZipTempFile(names, {}))
            return false;
        if (zip->Create(pane->iTmpZipFile, folder, type, destination, params))
            return true;
        pane->RemoveZipTempFile();
        return false;
    }

    // The archive path must convert to an FSSpec before anything is set on the archive object. A
    // failed conversion returns false and leaves the object as it was.
    bool Unpack(NFileBrowser* pane, const QString& archive, const QString& folder, int type) override {
        NZIP* zip = pane != nullptr ? pane->iZip : nullptr;
        FSSpec spec;
        if (zip == nullptr || !CPathToFSSpec(QFile::encodeName(archive).constData(), nullptr, &spec))
            return false;
        zip->SetFile(archive, &spec);
        return zip->UnpackFile(QString(), folder, type);
    }
};

// A name typed with one kind's extension takes the chosen kind's instead, rather than both of them.
void ReplaceKindExtension(WndController* wc) {
    // Finds the panel as the window that holds the options view, and its name field by object
    // name. Pack turns off the native dialog, so this field exists. Only the first kind whose
    // extension ends the name is replaced.
    auto* panel = qobject_cast<QFileDialog*>(wc->iZipView->window());
    auto* field = panel != nullptr ? panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    const QAction* chosen = wc->iZipType->selectedItem();
    if (field == nullptr || chosen == nullptr)
        return;
    const QString name = field->text();
    for (const QAction* kind : wc->iZipType->Menu()->actions()) {
        const QString extension = QLatin1Char('.') + kind->text();
        // Kinds with empty text are skipped. So is a name no longer than ".kind" itself, so ".zip"
        // alone is never cut to an empty stem. For example, "Photos.TAR" with the chosen kind
        // "zip" becomes "Photos.zip".
        if (kind->text().isEmpty() || name.size() <= extension.size() ||
            !name.endsWith(extension, Qt::CaseInsensitive))
            continue;
        field->setText(name.left(name.size() - extension.size()) + QLatin1Char('.') + chosen->text());
        return;
    }
}

// The first chosen row that is not "..", or null.
NFileBrowserRow* FirstChosenRow(NFileBrowser* pane) {
    // Restarts the pane's selection enumerator, so each call scans the selection from its start.
    // Rows without an ItemID are skipped.
    pane->StartSelEnumerator();
    NFileBrowserRow* row = nullptr;
    while (pane->GetNextFileRowSel(&row))
        if (row != nullptr && row->ItemID() != nullptr && row->iName != QLatin1String(".."))
            return row;
    return nullptr;
}

// The pane's folder as text; empty when it shows none (the volumes, an archive).
QString PaneFolder(const NFileBrowser* pane) {
    // A non-local pane, a pane showing an archive listing, or a pane without a current folder spec
    // all give empty text. Pack and Unpack treat empty text as "do nothing".
    if (pane == nullptr || pane->Type() != kPaneLocal || pane->ContainsZipListing() != nullptr ||
        !pane->iCurrentDirSpec)
        return QString();
    return QFile::decodeName(QByteArray::fromStdString(FSSpecPath(*pane->iCurrentDirSpec)));
}

} // namespace

// PaneArchiveLink has no fields, so one function-local instance serves every document.
NZipLink& NDocument::PaneArchive() {
    static PaneArchiveLink link;
    return link;
}

// Appends ".kind" unless the name already ends with it in any case. "Report" with "zip" gives
// "Report.zip", while "Report.ZIP" stays as it is. With no kind selected, or a kind with empty
// text, the name is returned unchanged. The bool parameter is ignored.
QString NDocument::PanelUserEnteredFilename(const QString& filename, bool) {
    const QAction* kind = iWC && iWC->iZipType ? iWC->iZipType->selectedItem() : nullptr;
    if (kind == nullptr || kind->text().isEmpty())
        return filename;
    const QString extension = QLatin1Char('.') + kind->text();
    return filename.endsWith(extension, Qt::CaseInsensitive) ? filename : filename + extension;
}

// Returns without a panel when the pane shows no local folder, is locked, has no chosen row other
// than "..", or when there is no window controller.
void NDocument::Pack(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    const QString folder = PaneFolder(pane);
    NFileBrowserRow* first = folder.isEmpty() || pane->IsLocked() ? nullptr : FirstChosenRow(pane);
    if (first == nullptr || iWC == nullptr)
        return;
    auto* panel = new PackPanel(Window(), this);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDirectory(folder);
    // The suggested name drops only the last suffix, so "photo.tar.gz" is offered as "photo.tar".
    panel->selectFile(QFileInfo(first->iName).completeBaseName());
    panel->setLabelText(QFileDialog::Accept, LoadLocalized(QStringLiteral("BtnPack")));
    QWidget* options = iWC->ZipView();
    ZipActions(iWC->iZipType); // the controls as the kind shown wants them
    // The options view is added as a new bottom row that spans every column, but only when the
    // non-native panel's layout is a grid.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
        grid->addWidget(options, grid->rowCount(), 0, 1, grid->columnCount());
        options->show();
    }
    // The shared_ptr holding a unique_ptr lets the copyable callback hand the context on by move.
    // After that move the unique_ptr is null.
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = pane;
    (*context)->sheet = panel;
    NSApplication::beginSheet(
        panel, Window(),
        [document = QPointer<NDocument>(this), context, panel = QPointer<PackPanel>(panel)](int code) {
            // A null context means the context was already handed to PackForZip, so the callback
            // does nothing on a second run.
            if (!document || !*context)
                return;
            WndController* wc = document->iWC;
            // The choice is read while the panel and the option controls are still in place.
            // Without the options view, PackForZip receives the context with no object1 set.
            if (panel && wc != nullptr && wc->iZipView) {
                auto choice = std::make_shared<PackChoice>();
                choice->destination = panel->selectedFiles().value(0);
                // With no kind selector the type is 0.
                choice->type = wc->iZipType ? ObjectTag(wc->iZipType->selectedItem()) : 0;
                // The level is the label's text, which ZipActions leaves empty for any kind other
                // than zip.
                choice->level = wc->iZipComprLevelValue ? wc->iZipComprLevelValue->text() : QString();
                choice->usePassword = wc->iZipPassSwitch && wc->iZipPassSwitch->isChecked();
                choice->password = wc->iZipPassword ? wc->iZipPassword->text() : QString();
                (*context)->object1 = choice;
            }
            if (wc != nullptr)
                wc->ReturnZipView();
            if (panel)
                panel->deleteLater();
            // PackForZip takes ownership of the context together with the panel's result code.
            document->PackForZip(code, std::move(*context));
        });
}

// Needs a local folder, an unlocked pane and exactly one selected row. That row must be a file
// with a spec whose name NZIP::ZipType rates above 0. Anything else returns without showing a
// panel.
void NDocument::Unpack(QObject*) {
    NFileBrowser* pane = SelectedBrowser();
    const QString folder = PaneFolder(pane);
    if (folder.isEmpty() || pane->IsLocked() || pane->SelectedRowIndexes().size() != 1)
        return;
    NFileBrowserRow* row = FirstChosenRow(pane);
    const FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr;
    if (entry == nullptr || entry->spec == nullptr || (entry->attrib & kAttribFolder) ||
        NZIP::ZipType(row->iName) <= 0)
        return;
    auto* panel = new QFileDialog(Window());
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setDirectory(folder);
    panel->setLabelText(QFileDialog::Accept, LoadLocalized(QStringLiteral("BtnUnpack")));
    // object1 carries the archive's path, taken from the row's spec, to SaveZip.
    auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
    (*context)->browser = pane;
    (*context)->sheet = panel;
    (*context)->object1 = std::make_shared<QString>(QString::fromStdString(FSSpecPath(*entry->spec)));
    NSApplication::beginSheet(
        panel, Window(),
        [document = QPointer<NDocument>(this), context, panel = QPointer<QFileDialog>(panel)](int code) {
            if (!document || !*context)
                return;
            // If the panel has already been destroyed, object2 stays unset and SaveZip gets no
            // chosen folder.
            if (panel) {
                (*context)->object2 = std::make_shared<QStringList>(panel->selectedFiles());
                panel->deleteLater();
            }
            document->SaveZip(code, std::move(*context));
        });
}

// Does nothing unless every option control exists. It then dispatches on the sender's tag, and
// Pack calls it with the kind selector so the controls match the shown kind.
void NDocument::ZipActions(QObject* sender) {
    WndController* wc = iWC;
    if (wc == nullptr || !wc->iZipView || !wc->iZipType || !wc->iZipComprLevel || !wc->iZipComprLevelValue ||
        !wc->iZipPassSwitch || !wc->iZipPassword)
        return;
    switch (ObjectTag(sender)) {
    case WndController::kZipTypeTag: {
        // Only zip takes a level and a password; another kind leaves no password behind.
        const bool zip = ObjectTag(wc->iZipType->selectedItem()) == kArchiveTypeZip;
        wc->iZipComprLevel->setEnabled(zip);
        wc->iZipPassSwitch->setEnabled(zip);
        wc->iZipPassSwitch->setChecked(false);
        wc->iZipPassword->clear();
        wc->iZipPassword->setEnabled(false);
        // The label shows the slider's value for zip and is empty for any other kind.
        wc->iZipComprLevelValue->setText(zip ? QString::number(wc->iZipComprLevel->value()) : QString());
        // Runs after the controls are reset, so a name typed with the old kind's extension takes
        // the new one.
        ReplaceKindExtension(wc);
        break;
    }
    case WndController::kZipPassSwitchTag:
        // The password field follows the switch, so it can be typed in only while the switch is
        // on.
        wc->iZipPassword->setEnabled(wc->iZipPassSwitch->isChecked());
        break;
    case WndController::kZipLevelTag:
        wc->iZipComprLevelValue->setText(QString::number(wc->iZipComprLevel->value()));
        break;
    default:
        break;
    }
}
