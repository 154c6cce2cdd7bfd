/*
 * Runs the preferences window, which the application shares through Shared(). ShowPanel builds the
 * window from the form (LoadInterface), fills every control from NPrefs and the user defaults
 * (FillControls), and keeps working copies of the two browser fonts, their colours, the editors
 * and the sound path. The toolbar switches panes through tact, which moves pane views between a
 * hidden holder and the window. OK writes the bound check boxes and SaveControls' values, then
 * refreshes every document; Cancel writes nothing. Closing schedules ReleaseInterface. A few
 * controls act at once instead: the CtC server switch, the ring tone, the transfer type and the
 * ftp helper.
 */
#include "app/NPreferences.h"

#include "app/DefaultHandlers.h"
#include "app/NColorWell.h"
#include "app/NDemo.h"
#include "app/NPopover.h"
#include "document/NDocument.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/LocalizeWidgets.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/ScreenPlacement.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/launch/DesktopEntries.h"
#include "platform/launch/OpenWith.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "queue/history/NNewHistoryLog.h"
#include "ui_Preferences.h"
#include "window/NFormatedTextField.h"
#include "window/NMain.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// One toolbar item: its object name, its localized label and title keys, and the image name looked
// up through the theme.
struct Pane {
    const char* identifier;
    const char* label;
    const char* title; // also the tool-tip
    const char* image;
};
// The order is the pane order: entry n is toolbar action n, iViewsTab[n], kPaneThemeIcons[n] and
// the value tact(n) stores as the last tab.
constexpr Pane kPanes[] = {
    {"PrefsBro", "Misc", "PrMisc", "general"},     {"PrefsMis", "Browser", "PrBrowser", "browser"},
    {"PrefsFTP", "FTP", "PrFTP", "ftppref"},       {"PrefsTrans", "Transfer", "PrTrans", "transfer"},
    {"PrefsTM", "Actions", "PrActions", "action"}, {"PrefsAct", "PrTM", "EditMgr", "transmgr"},
    {"PrefsFon", "Notif", "PrNotif", "prnotif"},
};
// Seven panes; ShowPanel resets a stored last tab outside 0 to kPaneCount - 1 to pane 0.
constexpr int kPaneCount = int(std::size(kPanes));
// Icons of the desktop's theme for the panes whose own image is missing.
constexpr const char* kPaneThemeIcons[kPaneCount] = {
    "preferences-system",       "view-list-details",       "network-server",     "folder-download",
    "preferences-desktop-font", "accessories-text-editor", "view-media-playlist"};

// The pane on which the font panel may stay open: tact hides the panel for every other pane and
// clears the active-font brackets on entering this one.
constexpr int kFontsPane = 4;
// The segment-size field counts in this unit: FillControls divides the stored size by it,
// SaveControls multiplies back, so a stored 1048576 shows as 2 and a typed 4 stores 2097152.
constexpr int kSegmentUnit = 524288;
// The ring pop-up's item for the copied tone, inserted at index 1 by FillControls or RingChosen
// when there is one.
constexpr int kOurRingTone = 2;
// The ring pop-up's "choose" item; SelectRingTone never leaves it selected.
constexpr int kRingChooser = 0;
constexpr int kRingBell = 1;
// Tags of the last item of each editor pop-up, which opens the chooser; the desktop's editors are
// tagged 1 and 2, and the item SelectEditor inserts at the top is tagged 0.
constexpr int kFirstEditorChooser = 99;
constexpr int kSecondEditorChooser = 98;
// What the remote double-click pop-up's items store (open, edit outside, download).
constexpr int kRemoteActions[] = {1, 4, 2};
// Pop-up item data: kTagRole holds the item's tag, kPathRole an editor's id or path.
constexpr int kTagRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;
const QString kRingToneDefault = QStringLiteral("ringTone");

// Set by SetHistoryLog; while it is null, PreferencesSaved tells no history log.
NNewHistoryLog* gHistoryLog = nullptr;

// The leading number of a text as a number field reads it: spaces, a sign and digits; no number: 0.
qint64 IntValue(const QString& text) {
    // Trimmed first, so leading and trailing spaces are skipped; a sign is read only as the first
    // character left.
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    qint64 value = 0;
    for (; i < t.size() && t[i].isDigit(); ++i)
        value = std::min<qint64>(value * 10 + t[i].digitValue(), INT_MAX);
    return negative ? -value : value;
}

// IntValue kept within low to high: with 0 to 999, "1500" gives 999 and "-3" gives 0.
int Clamped(const QString& text, int low, int high) {
    return int(std::clamp<qint64>(IntValue(text), low, high));
}

// Only red, green and blue are used; the colour is opaque.
QColor ToColor(const PrefsColor& c) {
    return QColor::fromRgbF(c.red, c.green, c.blue);
}

// A colour read back as the store had it unless the user changed it, so an untouched well changes nothing.
PrefsColor ToPrefs(const QColor& color, const PrefsColor& stored) {
    // Compared as QColors, so a stored float that would not survive the round trip through the
    // well is kept as it was.
    if (ToColor(stored) == color)
        return stored;
    return PrefsColor{float(color.redF()), float(color.greenF()), float(color.blueF())};
}

// SetCheck and Checked give each control's read and write one form, as FillControls and
// SaveControls pair them line for line.
void SetCheck(QAbstractButton* box, bool on) {
    box->setChecked(on);
}

bool Checked(const QAbstractButton* box) {
    return box->isChecked();
}

// A radio matrix: the buttons below it carry the tags.
void SelectCellWithTag(QWidget* matrix, int tag) {
    // Every radio button whose tag matches is checked; with no match the matrix stays as it was.
    for (QRadioButton* cell : matrix->findChildren<QRadioButton*>())
        if (ObjectTag(cell) == tag)
            cell->setChecked(true);
}

// The first checked button's tag, or 0 when none is checked.
int SelectedCellTag(const QWidget* matrix) {
    for (const QRadioButton* cell : matrix->findChildren<QRadioButton*>())
        if (cell->isChecked())
            return ObjectTag(cell);
    return 0;
}

// An item without a tag, such as a separator, reads as 0.
int ItemTag(const QComboBox* popUp, int index) {
    return popUp->itemData(index, kTagRole).toInt();
}

// Items without tag data are skipped, so a separator never matches tag 0; -1 when no item carries
// the tag.
int IndexOfTag(const QComboBox* popUp, int tag) {
    for (int i = 0; i < popUp->count(); ++i)
        if (popUp->itemData(i, kTagRole).isValid() && ItemTag(popUp, i) == tag)
            return i;
    return -1;
}

// The item is added last; a path is stored only when one is given, so fixed items carry no
// kPathRole data.
void AddItem(QComboBox* popUp, const QString& title, int tag, const QString& path = QString()) {
    popUp->addItem(title);
    popUp->setItemData(popUp->count() - 1, tag, kTagRole);
    if (!path.isEmpty())
        popUp->setItemData(popUp->count() - 1, path, kPathRole);
}

// Four characters of a type or creator code; "" for a code that is no text.
QString FourCharText(uint32_t code) {
    // Code 0 shows an empty field, the same text FourCharCode reads back as 0.
    if (code == 0)
        return QString();
    QString text;
    // From the highest byte down; any byte outside printable ASCII makes the whole code show as
    // empty.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e)
            return QString();
        text += QLatin1Char(c);
    }
    return text;
}

// The inverse of FourCharText: empty text gives 0, four Latin-1 characters give their bytes from
// high to low, and any other length returns false with *code untouched.
bool FourCharCode(const QString& text, uint32_t* code) {
    const QByteArray bytes = text.toLatin1();
    if (text.isEmpty()) {
        *code = 0;
        return true;
    }
    if (bytes.size() != 4 || text.size() != 4)
        return false;
    *code = (uint32_t(uint8_t(bytes[0])) << 24) | (uint32_t(uint8_t(bytes[1])) << 16) |
            (uint32_t(uint8_t(bytes[2])) << 8) | uint32_t(uint8_t(bytes[3]));
    return true;
}

// An editor as the preferences keep it: a desktop-entry id, an application path or a plain name.
DesktopApp EditorEntry(const QString& editor) {
    DesktopApp app;
    // A ".desktop" id that has an entry on the desktop gives that entry's data; otherwise, and for
    // paths and names, the text itself is the id and its last path part the name ("/usr/bin/vim"
    // gives "vim").
    if (editor.endsWith(QLatin1String(".desktop"))) {
        const QString file = desktop_entries::FindEntry(editor);
        if (!file.isEmpty() && OpenWith::ReadEntry(file, editor, &app))
            return app;
    }
    app.id = editor;
    app.name = QFileInfo(editor).fileName();
    return app;
}

// The desktop's text editors, its default first.
std::vector<DesktopApp> TextEditors() {
    // OpenWith is asked for the applications and the default of a file path that does not exist,
    // ending in ".txt".
    DesktopApp def;
    std::vector<DesktopApp> apps =
        OpenWith::ApplicationsFor(QStringLiteral("/nonexistent/kestrow.txt"), &def);
    // The default is taken out of the list by its id and put first, so it is never listed twice;
    // LoadInterface offers at most the first two.
    if (!def.id.isEmpty()) {
        std::erase_if(apps, [&](const DesktopApp& a) { return a.id == def.id; });
        apps.insert(apps.begin(), def);
    }
    return apps;
}

// The window's close, and the keys of its buttons: Return and Enter that no control took press OK (the
// default button), Escape presses Cancel.
class WindowWatcher : public QObject {
public:
    // Both callbacks come from LoadInterface: closed runs windowWillClose, pressed clicks OK for 1
    // and Cancel for 2.
    WindowWatcher(QObject* parent, std::function<void()> closed, std::function<void(int)> pressed)
        : QObject(parent), iClosed(std::move(closed)), iPressed(std::move(pressed)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        // A close is only reported, never stopped: the filter still returns false for it.
        if (event->type() == QEvent::Close)
            iClosed();
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out, so Enter on the keypad counts as unmodified; any other
        // modifier lets the key through to the focused control.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods != Qt::NoModifier)
            return false;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            iPressed(1);
        else if (key->key() == Qt::Key_Escape)
            iPressed(2);
        else
            return false;
        // Return, Enter and Escape are eaten once they have pressed a button.
        return true;
    }

private:
    std::function<void()> iClosed;
    std::function<void(int)> iPressed;
};

// Removes a file, a link (never what it points to) or a folder with everything in it.
void RemoveEntry(const QString& path) {
    // The link test comes first: a link to a folder is removed as a link, and removeRecursively
    // never runs on what it points to.
    const QFileInfo entry(path);
    if (entry.isSymLink() || entry.isFile())
        QFile::remove(path);
    else if (entry.isDir())
        QDir(path).removeRecursively();
}

class PreferencesLink final : public NCommandLink {
public:
    // The int argument is ignored: every use shows the shared preferences window.
    void Perform(int) override { NPreferences::Shared()->ShowPanel(); }
};

// The check boxes bound to user defaults, found while the layout holds every pane.
QList<QCheckBox*> BoundBoxes(QWidget* root) {
    // Only boxes with a "defaultsKey" property; ClosePanel writes each back under that key and
    // FillControls reads each from it.
    QList<QCheckBox*> boxes;
    for (QCheckBox* box : root->findChildren<QCheckBox*>())
        if (box->property("defaultsKey").isValid())
            boxes << box;
    return boxes;
}

} // namespace

NPreferences::NPreferences() {
    // The four hooks below are the defaults; each is a member that can be replaced, so timers,
    // file choosers, sound and document refreshes can be driven from outside.
    iSchedule = [](int ms, std::function<void()> step) {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(step));
    };
    // The chooser calls done once, with (path, 1) when a file or folder was accepted and ("", 2)
    // otherwise; moved, when given, hears each item the user passes.
    iChooseFile = [](QWidget* parent, const QString& start, bool folders,
                     std::function<void(const QString&, int)> done,
                     std::function<void(const QString&)> moved) {
        // Nothing chosen yet: the user's home, not the folder the program happened to start in.
        auto* sheet = new QFileDialog(parent, QString(), start.isEmpty() ? QDir::homePath() : start);
        // Deleted once closed, and modal to its window only, so the rest of the application stays
        // usable while it is open.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFile);
        if (folders) {
            sheet->setOption(QFileDialog::ShowDirsOnly);
            sheet->setLabelText(QFileDialog::Accept, LoadLocalized(QStringLiteral("BtnAttrSet")));
        }
        QObject::connect(sheet, &QFileDialog::finished, sheet, [sheet, done](int result) {
            const QStringList chosen = sheet->selectedFiles();
            done(result == QDialog::Accepted && !chosen.isEmpty() ? chosen.front() : QString(),
                 result == QDialog::Accepted ? 1 : 2);
        });
        if (moved)
            QObject::connect(sheet, &QFileDialog::currentChanged, sheet, moved);
        sheet->open();
    };
    // An empty path stops the sound in play and forgets its handle; any other path is played, with
    // the handle of the sound in play passed along.
    iPlay = [this](const QString& path) {
        if (path.isEmpty()) {
            sound::StopFile(iSound);
            iSound = 0;
        } else {
            iSound = sound::PlayFile(path, iSound);
        }
    };
    // The refresh bits are handed to each document as they are.
    iRefreshDocument = [](NDocument* document, int refresh) { document->RefreshBrowsers(uint32_t(refresh)); };
}

NPreferences::~NPreferences() {
    ReleaseInterface();
}

NPreferences* NPreferences::Shared() {
    // For the run of the application: deleted as the event loop ends, while its widgets can still go.
    static NPreferences* shared = nullptr;
    if (shared == nullptr) {
        shared = new NPreferences;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            delete shared;
            shared = nullptr;
        });
    }
    return shared;
}

NCommandLink* NPreferences::Link() {
    // One link for the run; its Perform opens the shared window.
    static PreferencesLink link;
    return &link;
}

void NPreferences::SetHistoryLog(NNewHistoryLog* log) {
    // Kept in a namespace-level pointer because PreferencesSaved runs without an object.
    gHistoryLog = log;
}

// ---- Opening ----

bool NPreferences::LoadInterface() {
    // Every pane is built inside this parentless, never shown holder; InstallView moves one at a
    // time into the window and back.
    iHolder = new QWidget;
    ui = std::make_unique<Ui::Preferences>();
    ui->setupUi(iHolder);
    LocalizeWidgets(iHolder);
    // The group's title is localized here from its "textKey" property.
    const QString ctcTitle = ui->iCtCGroup->property("textKey").toString();
    ui->iCtCGroup->setTitle(LoadLocalized(ctcTitle));
    // iViewCtrl is the view ModifyTextExt shows in its popover; it stays hidden in the holder
    // until then.
    iViewCtrl = ui->iViewCtrl;
    // Collected now, while the holder is the parent of every pane: once a pane moves into the
    // window, a search of the holder misses its boxes.
    iBoundBoxes = BoundBoxes(iHolder);
    iViewsTab[0] = ui->iMiscView;
    iViewsTab[1] = ui->iGeneralView;
    iViewsTab[2] = ui->iFtpView;
    iViewsTab[3] = ui->iTransView;
    iViewsTab[4] = ui->iActionsView;
    iViewsTab[5] = ui->iTMView;
    iViewsTab[6] = ui->iNotifView;
    // Hidden so that only the pane InstallView puts in the window is shown.
    for (QWidget* view : iViewsTab)
        view->hide();
    iViewCtrl->hide();

    // The window's content is the pane (inserted later at index 0) above this button row, which
    // must stay the layout's last item: WindowSizeToContainView measures that item as the buttons.
    iWindow = new QMainWindow;
    iWindow->setObjectName(QStringLiteral("Preferences"));
    // The preferences have their own OK and Cancel, and no menu of their own.
    iWindow->setProperty("kestrowWindowMenus", true);
    iContent = new QWidget(iWindow);
    auto* layout = new QVBoxLayout(iContent);
    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("iButtonRow"));
    buttons->addStretch();
    auto* cancel = new QPushButton(LoadLocalized(QStringLiteral("BtnCancel")), iContent);
    cancel->setObjectName(QStringLiteral("iCancelBtn"));
    // The tags 1 and 2 are the return codes ClosePanel gets from these buttons and WindowWatcher
    // gets from the keys.
    SetObjectTag(cancel, 2);
    auto* ok = new QPushButton(LoadLocalized(QStringLiteral("BtnOK")), iContent);
    ok->setObjectName(QStringLiteral("iOKBtn"));
    SetObjectTag(ok, 1);
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    iWindow->setCentralWidget(iContent);
    // Connected with the window as context, so these connections go when ReleaseInterface deletes
    // the window.
    QObject::connect(ok, &QPushButton::clicked, iWindow, [this] { ClosePanel(1); });
    QObject::connect(cancel, &QPushButton::clicked, iWindow, [this] { ClosePanel(2); });
    iWindow->installEventFilter(new WindowWatcher(
        iWindow, [this] { windowWillClose(); },
        [ok, cancel](int tag) { (tag == 1 ? ok : cancel)->click(); }));

    // The two background wells report to this object when the user activates them.
    ui->iLocalColor->SetDelegate(this);
    ui->iRemoteColor->SetDelegate(this);

    // The pop-ups' fixed items.
    AddItem(ui->iLineEnd, LoadLocalized(QStringLiteral("PrefLineEnd1")), kLineEndCR);
    AddItem(ui->iLineEnd, LoadLocalized(QStringLiteral("PrefLineEnd2")), kLineEndLF);
    AddItem(ui->iLocAct, LoadLocalized(QStringLiteral("PrefLocAct0")), 0);
    AddItem(ui->iLocAct, LoadLocalized(QStringLiteral("PrefLocAct1")), 1);
    AddItem(ui->iRemAct, LoadLocalized(QStringLiteral("PrefRemAct0")), 0);
    AddItem(ui->iRemAct, LoadLocalized(QStringLiteral("RemAct")), 1);
    AddItem(ui->iRemAct, LoadLocalized(QStringLiteral("PrefRemAct2")), 2);
    // The ring pop-up starts as the bell, a separator and the chooser; FillControls or RingChosen
    // puts the copied tone in at index 1, above the separator.
    AddItem(ui->iRingTone, LoadLocalized(QStringLiteral("PrefRing1")), kRingBell);
    ui->iRingTone->insertSeparator(ui->iRingTone->count());
    AddItem(ui->iRingTone, LoadLocalized(QStringLiteral("PrefRing0")), kRingChooser);
    const std::vector<DesktopApp> editors = TextEditors();
    // Each editor pop-up gets the desktop's first two text editors tagged 1 and 2 with their ids,
    // a separator, then its chooser; FillControls later inserts the stored editor at the top.
    for (QComboBox* popUp : {ui->iEditorCombo, ui->iEditor2Combo}) {
        for (size_t i = 0; i < editors.size() && i < 2; ++i)
            AddItem(popUp, editors[i].name, int(i) + 1, editors[i].id);
        popUp->insertSeparator(popUp->count());
        AddItem(popUp, LoadLocalized(QStringLiteral("PrefEditorChoose")),
                popUp == ui->iEditorCombo ? kFirstEditorChooser : kSecondEditorChooser);
    }
    // Connected once the pop-ups hold their fixed items; FillControls fills the controls
    // afterwards.
    ConnectActions();
    // Always true as written.
    return true;
}

void NPreferences::ConnectActions() {
    // Every connection below is owned by the window, so none of them outlives it.
    QObject* owner = iWindow;
    for (QAbstractButton* box :
         {static_cast<QAbstractButton*>(ui->iCol3Date), static_cast<QAbstractButton*>(ui->iCol3Time),
          static_cast<QAbstractButton*>(ui->iSeconds)})
        QObject::connect(box, &QAbstractButton::clicked, owner, [this, box] { ShowTime(box); });
    QObject::connect(ui->iCol3, &QAbstractButton::clicked, owner, [this] { ShowDateTime(ui->iCol3); });
    QObject::connect(ui->iMakeDefAct, &QAbstractButton::clicked, owner, [this] { MakeDefAction(); });
    QObject::connect(ui->iOffline, &QAbstractButton::clicked, owner, [this] { CacheFolders(); });
    QObject::connect(ui->iShowAlias, &QAbstractButton::clicked, owner,
                     [this] { SetLinkHidden(ui->iShowAlias); });
    QObject::connect(ui->iShowHidden, &QAbstractButton::clicked, owner,
                     [this] { SetLinkHidden(ui->iShowHidden); });
    QObject::connect(ui->iAlternating, &QAbstractButton::clicked, owner, [this] { SetAlternate(); });
    QObject::connect(ui->iBeep, &QAbstractButton::clicked, owner, [this] { SetSound(ui->iBeep); });
    QObject::connect(ui->iAltSound, &QAbstractButton::clicked, owner, [this] { SetSound(ui->iAltSound); });
    QObject::connect(ui->iSndBtn, &QAbstractButton::clicked, owner, [this] { SetSound(ui->iSndBtn); });
    QObject::connect(ui->iRingTone, &QComboBox::activated, owner, [this] { SoundAction(); });
    // Both double-click pop-ups refresh their label; the remote one first enables or disables the
    // default-folder choice.
    for (QComboBox* popUp : {ui->iLocAct, ui->iRemAct})
        QObject::connect(popUp, &QComboBox::activated, owner, [this, popUp] {
            if (popUp == ui->iRemAct)
                DoubleRemoteClick();
            DoubleActionSelection(popUp);
        });
    for (QComboBox* popUp : {ui->iEditorCombo, ui->iEditor2Combo})
        QObject::connect(popUp, &QComboBox::activated, owner, [this, popUp] { GetEditor(popUp); });
    QObject::connect(ui->iShResUser, &QAbstractButton::clicked, owner, [this] { ShReqUser(ui->iShResUser); });
    QObject::connect(ui->iShAllow, &QAbstractButton::clicked, owner, [this] { ShAllow(ui->iShAllow); });
    QObject::connect(ui->iRstCtCBtn, &QAbstractButton::clicked, owner, [this] { RstCtCSrv(); });
    QObject::connect(ui->iShSetBtn, &QAbstractButton::clicked, owner,
                     [this] { SetFolder(ObjectTag(ui->iShSetBtn)); });
    QObject::connect(ui->iTMDefDownBtn, &QAbstractButton::clicked, owner,
                     [this] { SetFolder(ObjectTag(ui->iTMDefDownBtn)); });
    QObject::connect(ui->iFont1Btn, &QAbstractButton::clicked, owner, [this] { SetFont(1); });
    QObject::connect(ui->iFont2Btn, &QAbstractButton::clicked, owner, [this] { SetFont(2); });
    QObject::connect(ui->iDefaultBtn, &QAbstractButton::clicked, owner, [this] { SetDefault(); });
    QObject::connect(ui->iCurrHelperBtn, &QAbstractButton::clicked, owner,
                     [this](bool on) { SetHelper(on); });
    QObject::connect(ui->iTutorialBtn, &QAbstractButton::clicked, owner, [this] { ResetTutorial(); });
    QObject::connect(ui->iTextExtBtn, &QAbstractButton::clicked, owner,
                     [this] { ModifyTextExt(ui->iTextExtBtn); });
    for (QRadioButton* cell : ui->iTransferType->findChildren<QRadioButton*>())
        QObject::connect(cell, &QAbstractButton::clicked, owner,
                         [this, cell] { SetTransferType(ObjectTag(cell)); });
    // Each edit is kept within the field's range as it is typed.
    for (QLineEdit* field : {ui->iSegSize, ui->iTMMaxFiles})
        QObject::connect(field, &QLineEdit::textChanged, owner,
                         [this, field] { controlTextDidChange(field); });
    // A change of upload server refills its path list; FillControls blocks this signal while it
    // builds the list.
    QObject::connect(ui->iTMUploadSrv, &QComboBox::currentIndexChanged, owner, [this] { FillFavorities(); });
}

void NPreferences::ShowPanel() {
    // Only raised when already shown; the values in its controls are kept.
    if (iWindow != nullptr && iWindow->isVisible()) {
        iWindow->raise();
        iWindow->activateWindow();
        return;
    }
    // A window closed a moment ago and not yet released goes now.
    if (iWindow != nullptr)
        ReleaseInterface();
    // LoadInterface returns true as written, so the message and beep are reached only if that
    // changes.
    if (!LoadInterface()) {
        std::fprintf(stderr, "Failed to load Preferences.nib\n");
        sound::NSBeep();
        return;
    }
    NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr) {
        ReleaseInterface();
        return;
    }
    // Working copies keyed 1 (local) and 2 (remote): the font and colour panels change only these,
    // and SaveControls compares them with the stored values.
    iFonts = {{1, prefs->LBrwsFont()}, {2, prefs->RBrwsFont()}};
    iColors = {{1, ToColor(prefs->LocalTColor())}, {2, ToColor(prefs->RemoteTColor())}};
    // Editors and the sound path are working copies too, written only by SaveControls.
    iLastUserEditor = prefs->Editor();
    iLastUserEditor2 = prefs->Editor2();
    iSndPath = prefs->Sound();
    FillControls();
    // Cleared so InstallView has no earlier pane to take out.
    iLastTab = nullptr;
    if (prefs->LastTab() > kPaneCount - 1 || prefs->LastTab() < 0)
        prefs->SetLastTab(0);

    iToolbar = new QToolBar(iWindow);
    iToolbar->setObjectName(QStringLiteral("zorvprefstool"));
    iToolbar->setMovable(false);
    iToolbar->setFloatable(false);
    iToolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    iToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // An exclusive group: checking one pane's action unchecks the others.
    auto* group = new QActionGroup(iToolbar);
    for (int n = 0; n < kPaneCount; ++n) {
        const Pane& pane = kPanes[n];
        // The image's themed file first; a missing one falls back to the desktop theme's icon for
        // that pane.
        QIcon icon =
            NamedImages::ImageNamed(NAppHelp::ThemeButtonFileName(QString::fromLatin1(pane.image), true));
        if (icon.isNull())
            icon = QIcon::fromTheme(QString::fromLatin1(kPaneThemeIcons[n]));
        QAction* item = iToolbar->addAction(icon, LoadLocalized(QString::fromLatin1(pane.label)));
        item->setObjectName(QString::fromLatin1(pane.identifier));
        item->setToolTip(LoadLocalized(QString::fromLatin1(pane.title)));
        item->setCheckable(true);
        group->addAction(item);
        // The action's tag is its pane index, the same n its trigger passes to tact.
        SetObjectTag(item, n);
        QObject::connect(item, &QAction::triggered, iWindow, [this, n] { tact(n); });
    }
    iWindow->addToolBar(Qt::TopToolBarArea, iToolbar);

    // Pane 0 first, without a resize to watch; the remembered pane then as the user would choose it.
    InstallView(iViewsTab[0]);
    // Marked as the current pane, so tact(0) would now return at once; hence pane 0 is finished by
    // hand below.
    iLastTab = iViewsTab[0];
    // The window is sized to hold pane 0 and fixed at that size; the user cannot resize it.
    const QRect frame = WindowSizeToContainView(iViewsTab[0]);
    iWindow->setFixedSize(frame.size());
    // Centred on the primary screen from the computed size, before the window is shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        iWindow->move(screen->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    const int remembered = prefs->LastTab();
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
    if (remembered == 0) {
        iWindow->setWindowTitle(LoadLocalized(QString::fromLatin1(kPanes[0].title)));
        iToolbar->actions().at(0)->setChecked(true);
    } else {
        // tact resizes the window for the remembered pane and checks its action.
        tact(remembered);
    }
}

void NPreferences::FillControls() {
    // Fills every control from the stored values, then runs each enabling rule with a null sender
    // so that only enabled states follow, with no side effects such as starting a server.
    NPrefs* prefs = NPrefs::Shared();
    UserDefaults& defaults = UserDefaults::Standard();
    // Each bound box reads the default named by its "defaultsKey".
    for (QCheckBox* box : iBoundBoxes)
        box->setChecked(defaults.BoolForKey(box->property("defaultsKey").toString()));
    SetCheck(ui->iFolderFirst, prefs->FolderFirst());
    SetCheck(ui->iCaseComp, prefs->CaseComp());
    SetCheck(ui->iShowAlias, prefs->ShowAlias());
    SetCheck(ui->iShowHidden, prefs->ShowHidden());
    SetCheck(ui->iQuitOnLast, prefs->QuitOnLast());
    SetCheck(ui->iShowQuick, prefs->ShowQuick());
    SetCheck(ui->iCol2, prefs->Col2());
    SetCheck(ui->iCol3, prefs->Col3());
    SetCheck(ui->iCol3Date, prefs->Col3Date());
    SetCheck(ui->iCol3Time, prefs->Col3Time());
    SetCheck(ui->iCol5, prefs->Col5());
    SetCheck(ui->iKind, prefs->Col4());
    SetCheck(ui->iSeconds, prefs->Seconds());
    SetCheck(ui->iShowFullPath, prefs->ShowFullPath());
    SetCheck(ui->iAutoClose, prefs->AutoClose());
    SetCheck(ui->iDSStore, prefs->DSStore());
    SetCheck(ui->iFollowLinks, prefs->FollowLinks());
    SetCheck(ui->iLocalLinks, prefs->LocalLinks());
    SetCheck(ui->iAlternating, prefs->Alternating());
    SelectCellWithTag(ui->iDefSiteSwitch, prefs->OnStartup());
    SetCheck(ui->iSideBarDisc, prefs->SideBarDisc());
    SetCheck(ui->iSideBarFavor, prefs->SideBarFavor());
    SetCheck(ui->iKESTfavors, prefs->KestFavor());
    SetCheck(ui->iLeoSelect, prefs->LeoSelect());
    SetCheck(ui->iSegmentsInTM, prefs->SegmentsInTM());
    ui->iShIP->setText(prefs->CtCIP());
    ui->iShLogFold->setText(prefs->CtCHomeDir());
    SetCheck(ui->iShChroot, prefs->CtCChroot());
    SetCheck(ui->iShAllow, prefs->CtCAllow());
    ui->iCTCPort->setText(QString::number(prefs->CtCPort()));
    ui->iCTC1Port->setText(QString::number(prefs->CtC1Port()));
    ui->iPABPort->setText(QString::number(prefs->PABPort()));
    ShowCtCPorts();
    // No stored CtC user means the user box is off and both fields are empty; otherwise the stored
    // password is shown along with the user.
    if (prefs->CtCUser().isEmpty()) {
        ui->iShUser->clear();
        ui->iShPass->clear();
        SetCheck(ui->iShResUser, false);
    } else {
        SetCheck(ui->iShResUser, true);
        ui->iShUser->setText(prefs->CtCUser());
        ui->iShPass->setText(prefs->CtCPass());
    }
    const QString css = prefs->CssExt();
    // An empty stored extension shows as "css".
    ui->iEditCss->setText(css.isEmpty() ? QStringLiteral("css") : css);
    SetCheck(ui->iCFU, prefs->CFU());
    SetCheck(ui->iAltSound, prefs->AltSound());
    SelectCellWithTag(ui->iStartWith, prefs->StartWith());
    SelectCellWithTag(ui->iToolSelect, prefs->ToolSelect());
    // The radio matrix has tag 1 for true and 2 for false.
    SelectCellWithTag(ui->iDoubleDef, prefs->DownDefFolder() ? 1 : 2);
    // A stored line end that matches no item selects the first one.
    ui->iLineEnd->setCurrentIndex(std::max(0, IndexOfTag(ui->iLineEnd, prefs->LineEnd())));
    SelectCellWithTag(ui->iTransferType, int(NDocument::TransferType()));
    SetCheck(ui->iCurrHelperBtn, ShowHelper().compare(NAppHelp::AppDesktopId(), Qt::CaseInsensitive) == 0);
    // The ring tone: the copied file when it is the chosen one and still there.
    const qint64 ring = defaults.IntegerForKey(kRingToneDefault);
    const QString ringFile = NPrefs::RingToneName();
    // Kept only when the defaults name the copied tone and a tone name is stored: an earlier item
    // of that tag is removed first so the tone is never listed twice.
    if (ring == kOurRingTone && !ringFile.isEmpty()) {
        if (const int old = IndexOfTag(ui->iRingTone, kOurRingTone); old >= 0)
            ui->iRingTone->removeItem(old);
        ui->iRingTone->insertItem(1, QFileInfo(ringFile).fileName());
        ui->iRingTone->setItemData(1, kOurRingTone, kTagRole);
    }
    // A ring tag whose item is missing, such as the copied tone with no name stored, selects the
    // bell.
    SelectRingTone(int(ring));
    // The upload target of the transfer manager.
    ui->iTMUploadSrv->blockSignals(true);
    // Item 0 is "no server" with empty data; then each address-book server with a readable entry,
    // its URL as data.
    ui->iTMUploadSrv->clear();
    ui->iTMUploadSrv->addItem(LoadLocalized(QStringLiteral("PrefNoServer")), QString());
    if (NAddrBookLink* book = NAddrBookLink::Shared())
        for (const QString& url : book->AllServerIds())
            if (const std::optional<NAddrBookEntry> entry = book->GetEntryForObjectURL(url))
                ui->iTMUploadSrv->addItem(book->IconForProtocol(entry->protocol), entry->name, url);
    // A stored server that is no longer listed selects "no server".
    ui->iTMUploadSrv->setCurrentIndex(std::max(0, ui->iTMUploadSrv->findData(prefs->TMUploadServer())));
    ui->iTMUploadSrv->blockSignals(false);
    // Called once by hand because the signal was blocked while the list was filled.
    FillFavorities();
    // The stored path is selected only if the chosen server still lists it; no match leaves no row
    // selected.
    if (const QString path = prefs->TMUploadPath(); !path.isEmpty())
        for (int i = 0; i < ui->iTMPath->count(); ++i)
            if (ui->iTMPath->item(i)->data(Qt::UserRole).toString() == path) {
                ui->iTMPath->setCurrentRow(i);
                break;
            }
    SetCheck(ui->iPresDate, prefs->PresDate());
    SetCheck(ui->iDefPerm, prefs->DefPerm());
    SetCheck(ui->iSetTxt, prefs->SetTxt());
    ui->iAsText->setText(prefs->AsText());
    SetCheck(ui->iOptTextFiles, prefs->OptTextFiles());
    SetCheck(ui->iResolveLinks, prefs->ResolveLinks());
    ui->iSegSize->setText(QString::number(prefs->MinSegmentSize() / kSegmentUnit));
    ui->iConnRetry->setText(QString::number(prefs->ConnRetry()));
    ui->iConnRetryDelay->setText(QString::number(prefs->ConnRetryDelay()));
    SetCheck(ui->iCacheLimit, prefs->CacheLimit());
    SetCheck(ui->iOffline, prefs->OfflineBrws());
    SetCheck(ui->iBeep, prefs->BeepWhenDone());
    // Each stored editor becomes item 0 of its pop-up and is selected.
    SelectEditor(ui->iEditorCombo, iLastUserEditor, true);
    SelectEditor(ui->iEditor2Combo, iLastUserEditor2, true);
    ui->iDefActionFor->setText(prefs->DefActionFor());
    SetCheck(ui->iMakeDefAct, prefs->MakeDefAct());
    SetCheck(ui->iMoveToTrash, prefs->MoveToTrash());
    const int local = prefs->DblClickFile();
    // Stored 1 selects index 0 and 2 selects index 1; values outside the items are clamped, so a
    // stored 5 selects index 1.
    ui->iLocAct->setCurrentIndex(std::clamp(local - 1, 0, ui->iLocAct->count() - 1));
    const int remote = prefs->DblClickRFile();
    // The inverse of SaveControls' mapping through kRemoteActions.
    ui->iRemAct->setCurrentIndex(remote == kRemoteActions[0] ? 0 : remote == kRemoteActions[1] ? 1 : 2);
    // The enabling rules run last, once all the values they read are in place.
    DoubleRemoteClick();
    SetLinkHidden(ui->iShowAlias);
    SetLinkHidden(ui->iShowHidden);
    ShReqUser(ui->iShResUser);
    // A null sender only sets the CtC controls' enabled states; the server is left as it runs.
    ShAllow(nullptr);
    DoubleActionSelection(ui->iLocAct);
    DoubleActionSelection(ui->iRemAct);
    ui->iTMDefDownFold->setText(prefs->DefDownPath());
    ui->iTMMaxFiles->setText(QString::number(prefs->MaxNumOfAutoTransfer()));
    SetCheck(ui->iTMRmvAfter, prefs->RemoveDoneFromTM());
    ui->iZipColor->setColor(ToColor(prefs->ZipColor()));
    ui->iPackedColor->setColor(ToColor(prefs->PackedColor()));
    ui->iLocalColor->setColor(ToColor(prefs->LocalBColor()));
    ui->iRemoteColor->setColor(ToColor(prefs->RemoteBColor()));
    ui->iLinkColor->setColor(ToColor(prefs->LinkColor()));
    ui->iHiddenColor->setColor(ToColor(prefs->HiddenColor()));
    ui->iTxtCre->setText(FourCharText(prefs->TxtCre()));
    ui->iTxtTyp->setText(FourCharText(prefs->TxtTyp()));
    SetSound(ui->iBeep);
    SetSound(ui->iAltSound);
    EnableSD();
    ShowTime(nullptr);
    ShowDateTime(nullptr);
    MakeDefAction();
    ShowFonts();
    SetAlternate();
    CacheFolders();
}

void NPreferences::SelectRingTone(int tag) {
    // The chooser tag is read as the bell, so the chooser item never stays selected; a tag with no
    // item falls back to the bell.
    const int index = IndexOfTag(ui->iRingTone, tag == kRingChooser ? kRingBell : tag);
    ui->iRingTone->setCurrentIndex(index >= 0 ? index : IndexOfTag(ui->iRingTone, kRingBell));
}

// ---- Panes ----

QWidget* NPreferences::PaneView(int n) const {
    // Null for an index outside the panes, which tact then ignores.
    return n >= 0 && n < kPaneCount ? iViewsTab[n] : nullptr;
}

// The control each pane gives the keyboard focus when shown; panes 0, 1 and 4 give none.
QWidget* NPreferences::PaneResponder(int n) const {
    switch (n) {
    case 2:
        return ui->iConnRetry;
    case 3:
        return ui->iTxtCre;
    case 5:
        return ui->iDefActionFor;
    case 6:
        return ui->iTMMaxFiles;
    default:
        return nullptr;
    }
}

// The pane shown so far goes back to the holder, hidden, so it stays alive and ReleaseInterface
// deletes it with the holder.
void NPreferences::InstallView(QWidget* view) {
    auto* layout = static_cast<QVBoxLayout*>(iContent->layout());
    if (iLastTab != nullptr) {
        layout->removeWidget(iLastTab);
        iLastTab->hide();
        iLastTab->setParent(iHolder);
    }
    view->setParent(iContent);
    // Index 0 puts the pane above the button row, which stays the layout's last item.
    layout->insertWidget(0, view);
    view->show();
}

// The window's new geometry for showing view, with its top-left where it is now; a null view keeps
// the current frame.
QRect NPreferences::WindowSizeToContainView(QWidget* view) const {
    const QRect frame = iWindow->geometry();
    if (view == nullptr)
        return frame;
    // The window around the pane: the toolbar, the button row and the margins, as laid out now.
    const QLayout* layout = iContent->layout();
    const QMargins margins = layout->contentsMargins();
    // The layout's last item is the button row added by LoadInterface.
    const QSize buttons = layout->itemAt(layout->count() - 1)->sizeHint();
    const QSize pane = view->sizeHint().expandedTo(view->minimumSizeHint());
    // For example, a 400x300 pane, a 200x30 button row, a 500x60 toolbar, margins of 9 and spacing
    // 6 give a window 518 wide and 60+18+6+30+300 = 414 high.
    const int chrome = iToolbar->sizeHint().height() + margins.top() + margins.bottom() + layout->spacing() +
                       buttons.height();
    const int width = std::max({pane.width(), buttons.width(), iToolbar->sizeHint().width()}) +
                      margins.left() + margins.right();
    return QRect(frame.x(), frame.y(), width, chrome + pane.height());
}

void NPreferences::tact(int n) {
    // Leaving the font pane hides the shared font panel, even when the request is then ignored.
    if (n != kFontsPane && iFontPanel != nullptr)
        iFontPanel->hide();
    QWidget* view = PaneView(n);
    // An unknown pane, the one already shown, or no window: nothing changes.
    if (view == nullptr || view == iLastTab || iWindow == nullptr)
        return;
    // The last tab is stored at once, not on OK, so Cancel keeps the pane the user saw last.
    if (NPrefs* prefs = NPrefs::Shared())
        prefs->SetLastTab(n);
    // Measured before the swap, from the view's own size hints.
    const QRect frame = WindowSizeToContainView(view);
    InstallView(view);
    // The fixed size goes first: the window's minimum and maximum would otherwise stop setGeometry
    // from changing its size.
    iWindow->setFixedSize(frame.size());
    iWindow->setGeometry(frame);
    if (QWidget* responder = PaneResponder(n))
        responder->setFocus();
    // Entering the font pane leaves neither font label bracketed until a font button is used.
    if (n == kFontsPane)
        SetActiveFont(0);
    iWindow->setWindowTitle(LoadLocalized(QString::fromLatin1(kPanes[n].title)));
    iLastTab = view;
    // Needed when tact is called from code, as ShowPanel does, not only from the toolbar.
    if (iToolbar != nullptr)
        iToolbar->actions().at(n)->setChecked(true);
}

// ---- OK and Cancel ----

void NPreferences::ClosePanel(int tag) {
    // Both OK (tag 1) and Cancel (tag 2) come here; only OK writes anything.
    NPrefs* prefs = NPrefs::Shared();
    if (prefs == nullptr || iWindow == nullptr)
        return;
    // The refresh bits read after the save below are only those gathered after this clear.
    prefs->ClearRefresh();
    if (tag == 1) {
        // A field being edited ends its edit.
        iWindow->setFocus();
        UserDefaults& defaults = UserDefaults::Standard();
        // Each bound box is written to the default named by its "defaultsKey" as a bool.
        for (QCheckBox* box : iBoundBoxes)
            defaults.SetObject(box->property("defaultsKey").toString(), box->isChecked());
        SaveControls();
        // The follow-ups of a save run half a second later, from the event loop.
        iSchedule(500, [] { PreferencesSaved(); });
    }
    // Read on Cancel too, so the documents and the CtC server are still brought in line with
    // whatever bits are set.
    const int refresh = prefs->Refresh();
    NMain* main = NMain::Shared();
    // With the permission bit set, the server is started when allowed and not running, or stopped
    // when refused and running.
    if (refresh & kRefreshCtCPermission) {
        if (prefs->CtCAllow() && !main->CtCStarted())
            main->SenseStartCtCServer();
        else if (!prefs->CtCAllow() && main->CtCStarted())
            main->StopCtCServer(nullptr);
    }
    // A copy of the list is walked, so the refreshes cannot change the list being walked.
    const QList<NDocument*> documents = main->Documents();
    for (NDocument* document : documents)
        iRefreshDocument(document, refresh);
    // The close goes through WindowWatcher, which calls windowWillClose.
    iWindow->close();
}

// Writes every control's value to NPrefs; for colours, fonts, editors and type codes an untouched
// control keeps the stored form.
void NPreferences::SaveControls() {
    NPrefs* prefs = NPrefs::Shared();
    prefs->SetFolderFirst(Checked(ui->iFolderFirst));
    prefs->SetCaseComp(Checked(ui->iCaseComp));
    prefs->SetShowAlias(Checked(ui->iShowAlias));
    prefs->SetShowHidden(Checked(ui->iShowHidden));
    // The permissions column follows the hidden items: the window has no box of its own for it.
    prefs->SetShowPer(Checked(ui->iShowHidden));
    prefs->SetQuitOnLast(Checked(ui->iQuitOnLast));
    prefs->SetShowQuick(Checked(ui->iShowQuick));
    prefs->SetCol2(Checked(ui->iCol2));
    prefs->SetCol3(Checked(ui->iCol3));
    prefs->SetCol3Date(Checked(ui->iCol3Date));
    prefs->SetCol3Time(Checked(ui->iCol3Time));
    prefs->SetCol5(Checked(ui->iCol5));
    prefs->SetCol4(Checked(ui->iKind));
    prefs->SetSeconds(Checked(ui->iSeconds));
    prefs->SetShowFullPath(Checked(ui->iShowFullPath));
    prefs->SetAutoClose(Checked(ui->iAutoClose));
    prefs->SetDSStore(Checked(ui->iDSStore));
    prefs->SetFollowLinks(Checked(ui->iFollowLinks));
    prefs->SetLocalLinks(Checked(ui->iLocalLinks));
    prefs->SetAlternating(Checked(ui->iAlternating));
    // The stored value is the checked cell's tag, or 0 when no cell is checked.
    prefs->SetOnStartup(SelectedCellTag(ui->iDefSiteSwitch));
    prefs->SetSideBarDisc(Checked(ui->iSideBarDisc));
    prefs->SetSideBarFavor(Checked(ui->iSideBarFavor));
    prefs->SetKestFavor(Checked(ui->iKESTfavors));
    prefs->SetLeoSelect(Checked(ui->iLeoSelect));
    prefs->SetSegmentsInTM(Checked(ui->iSegmentsInTM));
    StoreCtCParams();
    prefs->SetCssExt(ui->iEditCss->text());
    prefs->SetCFU(Checked(ui->iCFU));
    prefs->SetAltSound(Checked(ui->iAltSound));
    prefs->SetStartWith(SelectedCellTag(ui->iStartWith));
    prefs->SetToolSelect(SelectedCellTag(ui->iToolSelect));
    prefs->SetDownDefFolder(SelectedCellTag(ui->iDoubleDef) == 1);
    // The tag of the chosen line-end item, kLineEndCR or kLineEndLF.
    prefs->SetLineEnd(ItemTag(ui->iLineEnd, ui->iLineEnd->currentIndex()));
    // A server removed from the address book while the window was open is no choice: uploads would go to
    // an entry that no longer exists, into one of its paths.
    QString server = SelectedServerURL();
    const NAddrBookLink* book = NAddrBookLink::Shared();
    if (!server.isEmpty() && (book == nullptr || !book->GetEntryForObjectURL(server)))
        server.clear();
    prefs->SetTMUploadServer(server);
    // A path is kept only when exactly one row is selected and a server is kept; otherwise an
    // empty path is stored.
    const QList<QListWidgetItem*> paths = ui->iTMPath->selectedItems();
    prefs->SetTMUploadPath(
        paths.size() == 1 && !server.isEmpty() ? paths.front()->data(Qt::UserRole).toString() : QString());
    prefs->SetPresDate(Checked(ui->iPresDate));
    prefs->SetDefPerm(Checked(ui->iDefPerm));
    prefs->SetSetTxt(Checked(ui->iSetTxt));
    prefs->SetAsText(ui->iAsText->text());
    prefs->SetOptTextFiles(Checked(ui->iOptTextFiles));
    prefs->SetResolveLinks(Checked(ui->iResolveLinks));
    // Not clamped here; the field's own check keeps it within 0 to 9999 as it is typed.
    prefs->SetMinSegmentSize(IntValue(ui->iSegSize->text()) * kSegmentUnit);
    prefs->SetConnRetry(Clamped(ui->iConnRetry->text(), 0, 999));
    prefs->SetConnRetryDelay(Clamped(ui->iConnRetryDelay->text(), 0, 999));
    prefs->SetCacheLimit(Checked(ui->iCacheLimit));
    prefs->SetOfflineBrws(Checked(ui->iOffline));
    prefs->SetBeepWhenDone(Checked(ui->iBeep));
    // An editor left as it was keeps its stored form ("" follows the desktop's editor).
    if (iLastUserEditor != prefs->Editor())
        prefs->SetEditor(iLastUserEditor);
    if (iLastUserEditor2 != prefs->Editor2())
        prefs->SetEditor2(iLastUserEditor2);
    prefs->SetDefActionFor(ui->iDefActionFor->text());
    prefs->SetMakeDefAct(Checked(ui->iMakeDefAct));
    prefs->SetMoveToTrash(Checked(ui->iMoveToTrash));
    // Index 0 is stored as 1 and index 1 as 2, the inverse of FillControls.
    prefs->SetDblClickFile(ui->iLocAct->currentIndex() + 1);
    const int remote = ui->iRemAct->currentIndex();
    // Any index past 1 is stored as kRemoteActions[2].
    prefs->SetDblClickRFile(remote == 0 || remote == 1 ? kRemoteActions[remote] : kRemoteActions[2]);
    prefs->SetDefDownPath(ui->iTMDefDownFold->text());
    // Kept within 1 to 99 like the field's own check, so "0" or "" stores 1.
    prefs->SetMaxNumOfAutoTransfer(Clamped(ui->iTMMaxFiles->text(), 1, 99));
    prefs->SetRemoveDoneFromTM(Checked(ui->iTMRmvAfter));
    prefs->SetZipColor(ToPrefs(ui->iZipColor->color(), prefs->ZipColor()));
    prefs->SetPackedColor(ToPrefs(ui->iPackedColor->color(), prefs->PackedColor()));
    prefs->SetLocalBColor(ToPrefs(ui->iLocalColor->color(), prefs->LocalBColor()));
    prefs->SetRemoteBColor(ToPrefs(ui->iRemoteColor->color(), prefs->RemoteBColor()));
    prefs->SetLinkColor(ToPrefs(ui->iLinkColor->color(), prefs->LinkColor()));
    prefs->SetHiddenColor(ToPrefs(ui->iHiddenColor->color(), prefs->HiddenColor()));
    // A font left as it was keeps its stored name ("" is the desktop's font) and size.
    const auto saveFont = [&](int n, const QFont& stored, const QString& storedName, float storedSize,
                              const PrefsColor& storedColor, auto set) {
        const PrefsColor color = ToPrefs(iColors[n], storedColor);
        if (iFonts[n] == stored)
            (prefs->*set)(storedName, storedSize, color);
        else
            (prefs->*set)(iFonts[n].family(), float(iFonts[n].pointSizeF()), color);
    };
    saveFont(1, prefs->LBrwsFont(), prefs->LBrwsFontName(), prefs->LBrwsFontSize(), prefs->LocalTColor(),
             &NPrefs::SetLBrwsFont);
    saveFont(2, prefs->RBrwsFont(), prefs->RBrwsFontName(), prefs->RBrwsFontSize(), prefs->RemoteTColor(),
             &NPrefs::SetRBrwsFont);
    prefs->SetSound(iSndPath);
    // A text that is not a four-character code leaves the stored code alone, as does one that
    // reads the same as the stored code.
    uint32_t code = 0;
    if (FourCharCode(ui->iTxtCre->text(), &code) && ui->iTxtCre->text() != FourCharText(prefs->TxtCre()))
        prefs->SetTxtCre(code);
    if (FourCharCode(ui->iTxtTyp->text(), &code) && ui->iTxtTyp->text() != FourCharText(prefs->TxtTyp()))
        prefs->SetTxtTyp(code);
}

// Runs from iSchedule after an OK, with no object: it acts on the defaults as saved.
void NPreferences::PreferencesSaved() {
    NMain* main = NMain::Shared();
    // The "pAB" default starts or stops address-book publishing.
    if (UserDefaults::Standard().BoolForKey(QStringLiteral("pAB")))
        main->StartPublishingAB(true);
    else
        main->StopPublishingAB(true);
    if (gHistoryLog != nullptr)
        gHistoryLog->PreferencesSaved();
    // The tutorial turned on comes back; turned off, asking for it drops it with what it has pending.
    if (main->iDemo() == nullptr && UserDefaults::Standard().BoolForKey(QStringLiteral("showDemo")))
        main->setIDemo(NDemo::Demo());
}

void NPreferences::windowWillClose() {
    // The panels go with the window, and the colour panel's target is dropped with iFontSet reset
    // to 0.
    if (iFontPanel != nullptr)
        iFontPanel->hide();
    iFontSet = 0;
    NColorWell::ClosePanel();
    if (iPopover != nullptr)
        iPopover->close();
    // The working copies are emptied; ShowPanel makes new ones from the stored values.
    iFonts.clear();
    iColors.clear();
    // The release runs only if this same window still exists and is still hidden; a window shown
    // again, or one ShowPanel has already replaced, is left alone.
    iSchedule(100, [this, window = iWindow] {
        if (window != nullptr && window == iWindow && !window->isVisible())
            ReleaseInterface();
    });
}

void NPreferences::ReleaseInterface() {
    // The popover's content is a pane's part: back in the holder it is deleted with it, not with
    // the popover.
    if (iPopover != nullptr) {
        // Its content is a pane's part: it goes with the others.
        if (QWidget* content = iPopover->TakeContent(); content != nullptr && iHolder != nullptr)
            content->setParent(iHolder);
        delete iPopover;
    }
    // The window goes first, with the pane it shows as its child; the holder then takes the other
    // panes.
    delete iWindow;
    iWindow = nullptr;
    iToolbar = nullptr;
    iContent = nullptr;
    delete iHolder;
    iHolder = nullptr;
    iViewCtrl = nullptr;
    iBoundBoxes.clear();
    std::fill(std::begin(iViewsTab), std::end(iViewsTab), nullptr);
    iLastTab = nullptr;
    // ui goes last: the null checks in RingChosen and EditorChosen read it to learn that the
    // window is gone.
    ui.reset();
}

// ---- Enabling rules ----

void NPreferences::ShowTime(QAbstractButton* sender) {
    // A null sender, as from FillControls, only brings the column box in line with the three
    // parts.
    const int tag = sender != nullptr ? ObjectTag(sender) : -1;
    // The box tagged 3 turned on also turns on the box tagged 2; the box tagged 2 turned off also
    // turns off the box tagged 3. The column box then follows the three.
    if (tag == 3 && ui->iSeconds->isChecked())
        ui->iCol3Time->setChecked(true);
    if (tag == 2 && !ui->iCol3Time->isChecked())
        ui->iSeconds->setChecked(false);
    // For example, date off, time off, seconds on gives the column on.
    ui->iCol3->setChecked(ui->iCol3Date->isChecked() || ui->iCol3Time->isChecked() ||
                          ui->iSeconds->isChecked());
}

// The column box turned off clears all three parts; turned on with none of them set, it turns on
// the date.
void NPreferences::ShowDateTime(QAbstractButton* sender) {
    (void)sender;
    if (!ui->iCol3->isChecked()) {
        ui->iCol3Date->setChecked(false);
        ui->iCol3Time->setChecked(false);
        ui->iSeconds->setChecked(false);
    } else if (!ui->iCol3Date->isChecked() && !ui->iCol3Time->isChecked() && !ui->iSeconds->isChecked()) {
        ui->iCol3Date->setChecked(true);
    }
}

void NPreferences::MakeDefAction() {
    // The file-kind field can be edited only while its box is on.
    ui->iDefActionFor->setEnabled(ui->iMakeDefAct->isChecked());
}

void NPreferences::CacheFolders() {
    // The cache limit applies only to offline browsing.
    ui->iCacheLimit->setEnabled(ui->iOffline->isChecked());
}

void NPreferences::SetLinkHidden(QAbstractButton* sender) {
    if (sender == nullptr)
        return;
    // The box tagged 1 governs the link colour well; any other governs the hidden-items colour
    // well.
    if (ObjectTag(sender) == 1)
        ui->iLinkColor->setEnabled(sender->isChecked());
    else
        ui->iHiddenColor->setEnabled(sender->isChecked());
}

void NPreferences::DoubleRemoteClick() {
    // The default-folder matrix applies only to the third remote action.
    ui->iDoubleDef->setEnabled(ui->iRemAct->currentIndex() == 2);
}

void NPreferences::SetAlternate() {
    // Alternating rows replace the background colours, so both wells are turned off while they are
    // on.
    const bool plain = !ui->iAlternating->isChecked();
    ui->iLocalColor->setEnabled(plain);
    ui->iRemoteColor->setEnabled(plain);
}

// Both are always turned on.
void NPreferences::EnableSD() {
    ui->iSD1->setEnabled(true);
    ui->iSegSize->setEnabled(true);
}

void NPreferences::SetSound(QAbstractButton* sender) {
    if (sender == nullptr)
        return;
    // The sender's tag picks the rule: 0 enables the ring pop-up by its own state, 2 needs iBeep
    // on as well, and 1 opens the sound chooser, which previews each file passed.
    switch (ObjectTag(sender)) {
    case 0:
        ui->iRingTone->setEnabled(sender->isChecked());
        break;
    case 2:
        ui->iRingTone->setEnabled(sender->isChecked() && ui->iBeep->isChecked());
        break;
    case 1:
        iChooseFile(
            iWindow, iSndPath, false,
            [this](const QString& path, int returnCode) { SoundChosen(path, returnCode); },
            [this](const QString& path) { panelSelectionDidChange(path); });
        break;
    default:
        break;
    }
}

void NPreferences::DoubleActionSelection(QComboBox* sender) {
    if (sender == nullptr)
        return;
    // The tag of the item now chosen; the sender's own tag, 21 or 22, picks which label changes.
    const int tag = ItemTag(sender, sender->currentIndex());
    if (ObjectTag(sender) == 21)
        ui->iActionLabel1->setText(
            LoadLocalized(tag == 0 ? QStringLiteral("Alt10") : QStringLiteral("Alt11")));
    else if (ObjectTag(sender) == 22 && tag >= 0 && tag <= 2)
        ui->iActionLabel2->setText(
            LoadLocalized(tag == 0 ? QStringLiteral("Alt20") : QStringLiteral("Alt21")));
}

void NPreferences::ShReqUser(QAbstractButton* sender) {
    // The fields need the box both on and enabled, so refusing the server also turns the user
    // fields off.
    const bool on = sender != nullptr && sender->isChecked() && sender->isEnabled();
    ui->iShUser->setEnabled(on);
    ui->iShPass->setEnabled(on);
}

void NPreferences::ShAllow(QAbstractButton* sender) {
    // The CtC settings can be edited only while the server is allowed.
    const bool allow = ui->iShAllow->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(ui->iShSetBtn), static_cast<QWidget*>(ui->iShIP),
                             static_cast<QWidget*>(ui->iShLogFold), static_cast<QWidget*>(ui->iShChroot),
                             static_cast<QWidget*>(ui->iShResUser)})
        control->setEnabled(allow);
    ShReqUser(ui->iShResUser);
    // From FillControls (a null sender) only the enabled states change.
    if (sender == nullptr)
        return;
    NMain* main = NMain::Shared();
    // A click starts or stops the server at once, without waiting for OK; the shown ports are then
    // refreshed.
    if (allow)
        main->SenseStartCtCServer();
    else if (main->CtCStarted())
        main->StopCtCServer(nullptr);
    ShowCtCPorts();
}

void NPreferences::ShowCtCPorts() {
    const NMain* main = NMain::Shared();
    const QString off = LoadLocalized(QStringLiteral("coff"));
    // -1 means the server is off: both CtC ports show the "coff" text.
    const int ctc = main->CurrentCtCPort();
    if (ctc == -1) {
        ui->iCTCPort0->setText(off);
        ui->iCTC1Port0->setText(off);
    } else {
        ui->iCTCPort0->setText(QString::number(ctc));
        const int secure = main->CurrentCtC1Port();
        // A secure port of 0 shows the "cdyn" text instead of a number.
        ui->iCTC1Port0->setText(secure == 0 ? LoadLocalized(QStringLiteral("cdyn"))
                                            : QString::number(secure));
    }
    const int pab = main->CurrentPABPort();
    ui->iPABPort0->setText(pab == -1 ? off : QString::number(pab));
}

void NPreferences::StoreCtCParams() {
    NPrefs* prefs = NPrefs::Shared();
    prefs->SetCtCIP(ui->iShIP->text());
    prefs->SetCtCHomeDir(ui->iShLogFold->text());
    prefs->SetCtCChroot(ui->iShChroot->isChecked());
    prefs->SetCtCAllow(ui->iShAllow->isChecked());
    // Ports are read as IntValue reads a field, so a text with no number stores 0.
    prefs->SetCtCPort(int(IntValue(ui->iCTCPort->text())));
    prefs->SetPABPort(int(IntValue(ui->iPABPort->text())));
    prefs->SetCtC1Port(int(IntValue(ui->iCTC1Port->text())));
    // With the box off, the user is cleared and the password is left as it was.
    if (ui->iShResUser->isChecked()) {
        prefs->SetCtCUser(ui->iShUser->text());
        prefs->SetCtCPass(ui->iShPass->text());
    } else {
        prefs->SetCtCUser(QString());
    }
}

// The fields are stored first, so the restart uses what is typed even before OK.
void NPreferences::RstCtCSrv() {
    StoreCtCParams();
    NMain::Shared()->RestartCtCServer();
    ShowCtCPorts();
}

// ---- Fonts and colours ----

QFontDialog* NPreferences::SharedFontPanel() {
    // One font panel for the run, as the desktop's would be; the window in use is told its choices.
    static QPointer<QFontDialog> panel;
    // A panel without buttons and without modality: each font change is applied at once and the
    // preferences stay usable.
    if (panel == nullptr) {
        panel = new QFontDialog;
        panel->setOptions(QFontDialog::NoButtons);
        panel->setModal(false);
        panel->setProperty("kestrowWindowMenus", true);
    }
    // Connections from any earlier window are dropped, then the panel is bound to this window;
    // changes go to whichever font iFontSet names.
    QObject::disconnect(panel, &QFontDialog::currentFontChanged, nullptr, nullptr);
    QObject::connect(panel, &QFontDialog::currentFontChanged, iWindow,
                     [this](const QFont& font) { changeFont(font); });
    iFontPanel = panel;
    return panel;
}

QLabel* NPreferences::TextFieldForId(int n) const {
    // 1 is the local font's label, 2 the remote one's; any other id has none.
    return n == 1 ? ui->iFont1 : n == 2 ? ui->iFont2 : nullptr;
}

void NPreferences::DisplayFont(int n, const QColor* color) {
    QLabel* field = TextFieldForId(n);
    if (field == nullptr)
        return;
    // A null colour keeps the label's colour as it is.
    if (color != nullptr) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::WindowText, *color);
        field->setPalette(palette);
    }
    const QFont font = iFonts[n];
    // Written with brackets, the active-font mark; precision 6 with 'g' shows 12.0 as "12" and
    // 10.5 as "10.5".
    field->setText(QStringLiteral("[%1 %2]").arg(font.family()).arg(font.pointSizeF(), 0, 'g', 6));
    field->setFont(font);
}

// Only font n keeps its brackets: for example "[Sans 10]" becomes "Sans 10" on the other label,
// and n = 0 leaves neither bracketed.
void NPreferences::SetActiveFont(int n) {
    for (int i = 1; i <= 2; ++i) {
        QLabel* field = TextFieldForId(i);
        QString text = field->text();
        const bool bracketed = text.startsWith(QLatin1Char('['));
        if (i == n && !bracketed)
            text = QLatin1Char('[') + text + QLatin1Char(']');
        else if (i != n && bracketed)
            text = text.mid(1, text.size() - 2);
        field->setText(text);
    }
}

void NPreferences::ShowFonts() {
    // DisplayFont brackets both labels; SetActiveFont is needed afterwards to leave only the
    // active one.
    DisplayFont(1, &iColors[1]);
    DisplayFont(2, &iColors[2]);
}

void NPreferences::SetFont(int tag) {
    // Recorded first, so changeFont and changeColor know which working font to change.
    iFontSet = tag;
    // iFonts holds entries 1 and 2, so a higher tag stops here.
    if (tag > int(iFonts.size()))
        return;
    // The colour wells are let go so the shared colour panel serves the font's text colour
    // instead.
    ui->iLocalColor->deactivate();
    ui->iRemoteColor->deactivate();
    QFontDialog* panel = SharedFontPanel();
    panel->setCurrentFont(iFonts[tag]);
    panel->show();
    panel->raise();
    SetActiveFont(tag);
    // The colour panel now reports to changeColor, which writes to the working copy of font
    // iFontSet.
    NColorWell::SetPanelTarget([this](const QColor& color) { changeColor(color); });
    QColorDialog* colors = NColorWell::SharedColorPanel();
    colors->setCurrentColor(iColors[tag]);
    // Beside the font panel, not over it: the text's colour is chosen together with its font.
    if (!colors->isVisible())
        placement::PlaceBeside(panel, colors);
    colors->show();
}

void NPreferences::changeFont(const QFont& font) {
    // Only while a font is active (1 or 2); a colour well's activation or the window's close sets
    // 0.
    if (iFontSet != 1 && iFontSet != 2)
        return;
    iFonts[iFontSet] = font;
    DisplayFont(iFontSet, nullptr);
}

// The label shows the new colour before the working copy is changed.
void NPreferences::changeColor(const QColor& color) {
    if (iFontSet != 1 && iFontSet != 2)
        return;
    DisplayFont(iFontSet, &color);
    iColors[iFontSet] = color;
}

void NPreferences::SetColor(QObject* sender) {
    (void)sender;
    // A colour well activated: neither font takes the colour panel's changes any more.
    iFontSet = 0;
    SetActiveFont(0);
}

// Resets the working fonts and colours and four colour wells to NPrefs' defaults; nothing is
// stored until OK.
void NPreferences::SetDefault() {
    QString name;
    float size = 0;
    PrefsColor left, right, leftBack, rightBack, hidden, alias;
    NPrefs::GetDefFontsAndColors(&name, &size, &left, &right, &leftBack, &rightBack, &hidden, &alias);
    // An empty default name is the application's font; the size is applied only when positive.
    QFont font = name.isEmpty() ? QApplication::font() : QFont(name);
    if (size > 0)
        font.setPointSizeF(size);
    iFonts[1] = font;
    iFonts[2] = font;
    iColors[1] = ToColor(left);
    iColors[2] = ToColor(right);
    ui->iLocalColor->setColor(ToColor(leftBack));
    ui->iRemoteColor->setColor(ToColor(rightBack));
    ui->iLinkColor->setColor(ToColor(alias));
    ui->iHiddenColor->setColor(ToColor(hidden));
    ShowFonts();
    // Keeps the brackets on the font being edited, if any.
    SetActiveFont(iFontSet);
}

// ---- Sounds ----

void NPreferences::SoundAction() {
    // Any item other than the chooser is stored in the defaults at once, not on OK.
    const int tag = ItemTag(ui->iRingTone, ui->iRingTone->currentIndex());
    if (tag != kRingChooser) {
        UserDefaults::Standard().SetObject(kRingToneDefault, tag);
        return;
    }
    // The chooser starts in the user's home; its result goes to RingChosen.
    iChooseFile(iWindow, QString(), false,
                [this](const QString& file, int returnCode) { RingChosen(file, returnCode); }, {});
}

void NPreferences::RingChosen(const QString& file, int returnCode) {
    // The dialog outlives the window: with the interface released nothing is done.
    if (ui == nullptr)
        return;
    const QString folder = NPrefs::RingToneFolder();
    bool copied = false;
    if (returnCode == 1 && !file.isEmpty() && !folder.isEmpty() && QFileInfo(file).isFile()) {
        // Copied beside the folder first, which is emptied only once the copy is whole: a copy that fails,
        // or the tone in use chosen again from the folder itself, leaves the tone in use as it was.
        const QString name = QFileInfo(file).fileName();
        // ".new" and ".old" sit beside the ring-tone folder; each is emptied before use.
        const QString staging = folder + QStringLiteral(".new");
        RemoveEntry(staging);
        copied = QDir().mkpath(staging) && QFile::copy(file, staging + QLatin1Char('/') + name);
        if (copied) {
            // The folder in use is set aside, not removed, until the new one has taken its place: a rename
            // that fails puts it back, and the tone stored in the defaults still plays.
            const QString aside = folder + QStringLiteral(".old");
            RemoveEntry(aside);
            const QFileInfo current(folder);
            // A link still counts as a folder in use, so it is set aside rather than copied over.
            const bool inUse = current.exists() || current.isSymLink();
            const bool setAside = inUse && QDir().rename(folder, aside);
            copied = (!inUse || setAside) && QDir().rename(staging, folder);
            if (copied)
                RemoveEntry(aside);
            else if (setAside)
                QDir().rename(aside, folder);
        }
        RemoveEntry(staging);
        if (copied) {
            // The copied tone replaces any earlier one at index 1 and becomes the stored choice,
            // with its name for FillControls to show next time.
            if (const int old = IndexOfTag(ui->iRingTone, kOurRingTone); old >= 0)
                ui->iRingTone->removeItem(old);
            ui->iRingTone->insertItem(1, name);
            ui->iRingTone->setItemData(1, kOurRingTone, kTagRole);
            UserDefaults::Standard().SetObject(kRingToneDefault, kOurRingTone);
            NPrefs::SetRingToneName(name);
        }
    }
    // Whenever no copy was made, including a cancel, the pop-up shows the bell; the defaults keep
    // what they had.
    SelectRingTone(copied ? kOurRingTone : kRingBell);
}

void NPreferences::panelSelectionDidChange(const QString& path) {
    // A folder or a path with no file beeps instead of playing.
    if (!QFileInfo(path).isFile()) {
        sound::NSBeep();
        return;
    }
    iPlay(path);
}

// Called once by the sound chooser, after panelSelectionDidChange has previewed the files passed.
void NPreferences::SoundChosen(const QString& path, int returnCode) {
    // The preview of the files passed through ends with the chooser.
    if (returnCode != 1) {
        iPlay(QString());
        return;
    }
    // The chosen path is a working copy, stored by SaveControls on OK; an empty accepted path
    // beeps.
    iSndPath = path;
    iPlay(iSndPath);
    if (iSndPath.isEmpty())
        sound::NSBeep();
}

// ---- Outside editors ----

void NPreferences::SelectEditor(QComboBox* popUp, const QString& path, bool add) {
    // With add, the editor becomes item 0 with tag 0 and its id or path; a title already in the
    // list gets a trailing space, so the two items differ.
    if (add) {
        const DesktopApp app = EditorEntry(path);
        QString title = app.name.isEmpty() ? path : app.name;
        if (popUp->findText(title) >= 0)
            title += QLatin1Char(' ');
        popUp->insertItem(0, QIcon::fromTheme(app.icon), title);
        popUp->setItemData(0, 0, kTagRole);
        popUp->setItemData(0, path, kPathRole);
    }
    popUp->setCurrentIndex(0);
    // The remote double-click's "edit" item names the first editor.
    const int selected = ui->iRemAct->currentIndex();
    // The remote pop-up's second item is removed and put back with the same tag and a fresh title
    // naming the stored first editor; the selection index is kept, within the count.
    const int tag = ItemTag(ui->iRemAct, 1);
    ui->iRemAct->removeItem(1);
    const QString editor = NPrefs::Shared() != nullptr ? NPrefs::Shared()->Editor() : QString();
    const DesktopApp app = EditorEntry(editor);
    // An editor without a name (none on the desktop) leaves the item in its place under a plain title: the
    // items are told apart by their place, and each run of this would otherwise take one more away.
    ui->iRemAct->insertItem(
        1, !editor.isEmpty() && !app.name.isEmpty()
               ? LoadLocalized(QStringLiteral("RemAct")).replace(QLatin1String("%@"), app.name)
               : LoadLocalized(QStringLiteral("PrefLocAct1")));
    ui->iRemAct->setItemData(1, tag, kTagRole);
    ui->iRemAct->setCurrentIndex(std::min(selected, ui->iRemAct->count() - 1));
}

void NPreferences::GetEditor(QComboBox* popUp) {
    const int tag = ItemTag(popUp, popUp->currentIndex());
    const bool first = popUp == ui->iEditorCombo;
    // The chooser item opens a file chooser starting at the current editor's path; EditorChosen
    // then puts the result at the top.
    if (tag == kFirstEditorChooser || tag == kSecondEditorChooser) {
        const QString current = EditorEntry(first ? iLastUserEditor : iLastUserEditor2).path;
        iChooseFile(
            iWindow, current, false,
            [this, popUp](const QString& path, int returnCode) { EditorChosen(popUp, path, returnCode); },
            {});
        return;
    }
    // Every other item names its editor (the first item: the one chosen last).
    const QString chosen = popUp->itemData(popUp->currentIndex(), kPathRole).toString();
    (first ? iLastUserEditor : iLastUserEditor2) = chosen;
    if (first) {
        const int selected = ui->iRemAct->currentIndex();
        // The title shown is trimmed, so the space SelectEditor may add to it is not repeated in
        // the remote item.
        ui->iRemAct->setItemText(1, LoadLocalized(QStringLiteral("RemAct"))
                                        .replace(QLatin1String("%@"), popUp->currentText().trimmed()));
        ui->iRemAct->setCurrentIndex(selected);
    }
}

void NPreferences::EditorChosen(QComboBox* popUp, const QString& path, int returnCode) {
    if (ui == nullptr)
        return;
    // The working copy of the pop-up's own editor.
    QString& editor = popUp == ui->iEditorCombo ? iLastUserEditor : iLastUserEditor2;
    if (returnCode == 1 && !path.isEmpty()) {
        editor = path;
        // After FillControls, item 0 is always the editor SelectEditor inserted, and the pop-up
        // holds at least three items with the separator and the chooser: that item is replaced.
        if (popUp->count() >= 3)
            popUp->removeItem(0);
        SelectEditor(popUp, editor, true);
    } else {
        // A cancel selects item 0 again, so the chooser item is not left selected.
        SelectEditor(popUp, editor, false);
    }
}

// ---- The default ftp handler ----

// The label names whichever program the desktop opens ftp links with, so that a user who unticks the box
// sees which one takes over.
QString NPreferences::ShowHelper() {
    // The desktop's handler for ftp links; an empty id shows the "not set" text, and an id without
    // a name shows the id.
    const QString id = NAppHelp::DefaultDesktopHandler(QStringLiteral("x-scheme-handler/ftp"));
    QString shown = id.isEmpty() ? LoadLocalized(QStringLiteral("PrefHelperNotSet")) : DesktopEntryName(id);
    if (shown.isEmpty())
        shown = id;
    ui->iCuttentHelper->setText(shown);
    return id;
}

void NPreferences::SetHelper(bool on) {
    // The box is set from the handler the desktop reports afterwards, not from the click, so it
    // shows whether the change took.
    NMain::Shared()->SetHelper(on);
    ui->iCurrHelperBtn->setChecked(ShowHelper().compare(NAppHelp::AppDesktopId(), Qt::CaseInsensitive) == 0);
}

// ---- Folders, the popover and the immediate actions ----

void NPreferences::SetFolder(int tag) {
    // Tag 1 fills the default download folder; any other tag fills the CtC home folder.
    QLineEdit* target = tag == 1 ? ui->iTMDefDownFold : ui->iShLogFold;
    iChooseFile(iWindow, target->text(), true,
                [this, target = QPointer<QLineEdit>(target)](const QString& path, int returnCode) {
                    // The field may be gone by the time the chooser finishes; the guarded pointer
                    // is then null.
                    if (target != nullptr)
                        LocalChoosen(path, returnCode, target);
                },
                {});
}

void NPreferences::LocalChoosen(const QString& path, int returnCode, QLineEdit* target) {
    // Only an accepted, non-empty choice changes the field.
    if (returnCode == 1 && target != nullptr && !path.isEmpty())
        target->setText(path);
}

void NPreferences::ModifyTextExt(QWidget* sender) {
    // One popover at a time, and only while the interface is loaded.
    if (iPopover != nullptr || iViewCtrl == nullptr)
        return;
    // A transient popover with its arrow at the button's right edge; the view stays owned by the
    // holder.
    iPopover = new NPopover(iViewCtrl);
    iPopover->iDidClose = [this] { popoverDidClose(); };
    iPopover->ShowRelativeTo(sender);
}

void NPreferences::popoverDidClose() {
    if (iPopover == nullptr)
        return;
    // The view goes back to the holder, so ReleaseInterface finds it where the other panes are.
    QWidget* content = iPopover->TakeContent();
    if (content != nullptr && iHolder != nullptr)
        content->setParent(iHolder);
    // Called from the popover's own timer: deleteLater lets that call return before the popover
    // goes.
    iPopover->deleteLater();
    iPopover = nullptr;
}

void NPreferences::SetTransferType(int tag) {
    // Stored in the defaults at once, not on OK.
    UserDefaults::Standard().SetObject(QStringLiteral("transferType"), tag);
}

void NPreferences::ResetTutorial() {
    NDemo::ResetTutorial();
}

void NPreferences::controlTextDidChange(QLineEdit* field) {
    // The segment field is kept within 0 to 9999 and the file count within 1 to 99.
    if (field == ui->iSegSize)
        NFormatedTextField::ControlNumberField(field, 0, 9999);
    else if (field == ui->iTMMaxFiles)
        NFormatedTextField::ControlNumberField(field, 1, 99);
}

// ---- The upload target ----

QString NPreferences::SelectedServerURL() const {
    // Empty when "no server" (item 0) is selected.
    return ui->iTMUploadSrv->currentData().toString();
}

void NPreferences::FillFavorities() {
    // Rebuilt from scratch: an empty URL, or no address book, leaves the list empty.
    ui->iTMPath->clear();
    const QString url = SelectedServerURL();
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (url.isEmpty() || book == nullptr)
        return;
    std::vector<NAddrBookPath> paths = book->ServerPaths(url);
    // Sorted by date and then by name; the stable sort keeps the book's order for paths equal in
    // both.
    std::stable_sort(paths.begin(), paths.end(), [](const NAddrBookPath& a, const NAddrBookPath& b) {
        return a.date != b.date ? a.date < b.date : a.name < b.name;
    });
    for (const NAddrBookPath& path : paths) {
        // A path without a name is shown by its path; the path itself sits in Qt::UserRole, where
        // FillControls and SaveControls read it.
        auto* item = new QListWidgetItem(path.name.isEmpty() ? path.path : path.name, ui->iTMPath);
        item->setData(Qt::UserRole, path.path);
        item->setToolTip(path.path);
    }
}
