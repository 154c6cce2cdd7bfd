/*
 * Runs the find window for either a local folder walk or a server name search, and lists each hit
 * in a browser pane of its own. InitWithSpec or InitWithPath builds the window through LoadWindow,
 * reads the saved combo texts and flags, and sets the local or remote mode that the later calls
 * branch on. Start begins or stops a search: a local one hands the mask to a CLocalFinder whose
 * hit and end messages are read by MainThreadResponseHandler, while a remote one sends a find
 * command through the source pane's document, and AddFoundFile turns each entry it is given into a
 * row. Both paths add entries to iFoundFiles and rows to the hit pane, and EndOfSearching writes
 * the counts. The hit menu views, edits, opens or shows info for the selection, and closing the
 * window stops a running search, stores the defaults and deletes the object later.
 */
#include "window/NFindFile.h"

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/TextConversion.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/LocalizeWidgets.h"
#include "foundation/strings/KestString.h"
#include "foundation/threads/ChannelPayloads.h"
#include "localtools/CLocalFinder.h"
#include "localtools/LocalToolsConstants.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowserRow.h"
#include "window/NGetInfo.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include "ui_FindFile.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Key of the one defaults dictionary that holds both the local and the remote window's settings;
// Key() keeps the two sets apart inside it.
constexpr const char* kDefaultsKey = "FindWindow";
// The height the remote window's list takes over from the text search's controls.
constexpr int kTextSearchHeight = 65;

// A download list's head whose one item is named by its whole path on the server.
constexpr UInt32 kPathItemHead = 0x20;

// Attribute bits that view, edit and open refuse: a folder or a link.
constexpr uint32_t kNotAFile = kAttribFolder | kAttribAlias;

// Looks up the string table's text for a Latin-1 key.
QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// The text of a combo up to its first line end.
QString GetLineFromCombo(const QComboBox* combo) {
    const QString text = combo->currentText();
    // A text of zero or one character is returned as it is, without a search; "ab\ncd" gives "ab",
    // and a text with no line end comes back whole.
    if (text.size() < 2)
        return text;
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end < 0 ? text : text.left(end);
}

// The typed text goes on top of the combo's items unless it is there already.
void AddTypedStringIntoCombo(QComboBox* combo, const QString& typed) {
    // Empty texts are never added, and the match is exact and case-sensitive, so "Foo" and "foo"
    // are kept as two items.
    if (typed.isEmpty() || combo->findText(typed, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    // The newest text goes first, which is the order ComboItems keeps when StoreDefaults cuts the
    // list to kRecentItems.
    combo->insertItem(0, typed);
    combo->setEditText(typed);
}

// Copies the combo's first `most` items in order; fewer come back when the combo holds fewer.
QStringList ComboItems(const QComboBox* combo, int most) {
    QStringList items;
    for (int i = 0; i < combo->count() && i < most; ++i)
        items << combo->itemText(i);
    return items;
}

void SetComboItems(QComboBox* combo, const QVariant& stored) {
    // A missing stored value leaves the combo's items as they are.
    if (!stored.isValid())
        return;
    const QString typed = combo->currentText();
    // clear() also empties an editable combo's field, so the text read just before is put back
    // after the stored items are added.
    combo->clear();
    combo->addItems(stored.toStringList());
    combo->setEditText(typed);
}

void CompleteFromItems(QComboBox* combo) {
    // Only a combo that has a completer is changed: it fills in the rest of a typed text from the
    // items inline, matching case.
    if (QCompleter* completer = combo->completer()) {
        completer->setCompletionMode(QCompleter::InlineCompletion);
        completer->setCaseSensitivity(Qt::CaseSensitive);
    }
}

// The key of the set a window reads and writes: remote windows add "R".
QString Key(const char* name, bool local) {
    // For example Key("Case", false) gives "CaseR" and Key("Case", true) gives "Case".
    return local ? QString::fromLatin1(name) : QString::fromLatin1(name) + QLatin1Char('R');
}

QString FileWord(unsigned count) {
    // Only a count of exactly one takes the singular word; zero and larger counts take the plural
    // key.
    return Localized(count == 1 ? "File" : "FileMany");
}

QString FolderWord(unsigned count) {
    return Localized(count == 1 ? "Folder" : "FoldMany");
}

// The document that acts for the window: the frontmost main window's.
NDocument* FrontDocument() {
    NMain* main = NMain::Shared();
    if (main == nullptr)
        return nullptr;
    // Main windows in front-to-back order are preferred; without any, the first of all documents
    // is used, and null comes back when there is none or NMain isn't there.
    const QList<NDocument*> documents = main->MainWindowsFrontToBack();
    if (!documents.isEmpty())
        return documents.first();
    return main->Documents().isEmpty() ? nullptr : main->Documents().first();
}

NDocument* DocumentOf(NFileBrowser* pane) {
    // A null pane, or a pane whose delegate isn't an NDocument, gives null.
    return pane != nullptr ? dynamic_cast<NDocument*>(pane->Delegate()) : nullptr;
}

// The name a row shows for the entry.
QString ShownName(const FileInfoClass* entry) {
    // The CF name wins; otherwise the byte name is read as UTF-8, and an entry with neither shows
    // an empty name.
    return entry->cname.Get() != nullptr ? CFStringGetQString(entry->cname.Get())
                                         : QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
}

// The hits' paths are what tells them apart: the name column takes the room the others leave and grows with
// the window; the others are as wide as a date.
void GiveTheNamesTheRoom(QTreeView* view) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    const QFontMetrics metrics(view->font());
    // Each other column is as wide as this sample date or its own header label, whichever is
    // wider, plus three average characters of padding.
    const int date = metrics.horizontalAdvance(QStringLiteral("00/00/00 00:00"));
    for (int column = 1; column < header->count(); ++column) {
        const QString label = view->model()->headerData(column, Qt::Horizontal).toString();
        header->resizeSection(column, std::max(date, metrics.horizontalAdvance(label)) +
                                          3 * metrics.averageCharWidth());
    }
}

int PathStyleOf(const NFileBrowser* pane) {
    // Unix style is assumed when there is no pane or the pane has no connection.
    return pane != nullptr && pane->iFtp ? pane->iFtp->pathStyle : kPathStyleUnix;
}

} // namespace

NFindFile::NFindFile() = default;

NFindFile::~NFindFile() {
    // A finder waiting for an answer would hold its own end forever: its pipe goes first.
    if (iLocalFinder) {
        iLocalFinder->RequestStop();
        iLocalFinder->ClosePipe();
        iLocalFinder.reset();
    }
    // The source pane drops this object from its get-info list before it is gone.
    if (iBrowser)
        iBrowser->UnregisterForGetInfo(this);
    // The hit pane's timers and threads are released before reset() destroys the pane.
    if (iFBrws)
        iFBrws->ReleaseTimersAndThreads();
    iFBrws.reset();
    // The window was made without a parent, so it is deleted here; its filter is removed first so
    // its events no longer reach this object while it is being destroyed.
    if (iWindow != nullptr) {
        iWindow->removeEventFilter(this);
        delete iWindow;
    }
    // NMain is told through FindFileReleasaed that this finder is going away.
    if (NMain* main = NMain::Shared())
        main->FindFileReleasaed(this);
}

bool NFindFile::LoadWindow() {
    auto* window = new QWidget(nullptr, Qt::Window);
    Ui::FindFile ui;
    ui.setupUi(window);
    // A form without the hit list gives a beep and false, and the window is deleted with nothing
    // kept.
    if (ui.iTBrowser == nullptr) {
        qWarning("Failed to load FindFile.nib");
        sound::NSBeep();
        delete window;
        return false;
    }
    LocalizeWidgets(window);
    // iWindow is set only after the check, so a failed load leaves it null and the null checks in
    // Start, Show and StoreDefaults hold.
    iWindow = window;
    iSearchFor = ui.iSearchFor;
    iSearchIn = ui.iSearchIn;
    iFindText = ui.iFindText;
    iCase = ui.iCase;
    iFind = ui.iFind;
    iInclude = ui.iInclude;
    iWhole = ui.iWhole;
    iStart = ui.iStart;
    iBrowse = ui.iBrowse;
    iStatus = ui.iStatus;
    iProgress = ui.iProgress;
    iTBrowser = ui.iTBrowser;
    iLine = ui.iLine;
    iTextSearch = ui.iTextSearch;
    for (QComboBox* combo : {iSearchFor, iSearchIn, iFindText})
        CompleteFromItems(combo);
    QObject::connect(iStart, &QPushButton::clicked, this, [this] { Start(); });
    QObject::connect(iBrowse, &QPushButton::clicked, this, [this] { Browse(); });
    // Toggling the find-inside box only enables or disables the text-search controls through
    // FindText.
    QObject::connect(iFind, &QCheckBox::toggled, this, [this] { FindText(); });
    for (QComboBox* combo : {iSearchFor, iSearchIn, iFindText})
        QObject::connect(combo->lineEdit(), &QLineEdit::returnPressed, this, [this] { EnterPressed(); });
    // The filter lets eventFilter see the window's Close event and run WindowWillClose.
    window->installEventFilter(this);
    MakeHitMenu();
    return true;
}

void NFindFile::MakeHitMenu() {
    // The hits' commands, as the main windows' File menu names them, on the list's menu and their keys.
    struct Item {
        const char* text;
        const char* selector;
        int tag;
        const char* keys;
        void (NFindFile::*run)();
    };
    // The aboutToShow handler matches actions to these entries by index, so this order must stay
    // the order the actions are added in.
    static constexpr Item kItems[] = {
        {"FindItemOpen", "OpenFile:", 0, "Ctrl+O", &NFindFile::OpenFile},
        {"FindItemView", "ViewFile:", 0, "Ctrl+Y", &NFindFile::ViewFile},
        {"FindItemEdit", "BBEdit:", 4, "Ctrl+E", &NFindFile::BBEdit},
        {"FindItemInfo", "GetInfo:", 0, "Ctrl+I", &NFindFile::GetInfo},
    };
    auto* menu = new QMenu(iWindow);
    for (const Item& item : kItems) {
        QAction* action = menu->addAction(Localized(item.text));
        action->setShortcut(QKeySequence(QString::fromLatin1(item.keys)));
        // A window shortcut context makes the keys work anywhere in the find window, and adding
        // each action to the window keeps them working while the menu is closed.
        action->setShortcutContext(Qt::WindowShortcut);
        const QString selector = QString::fromLatin1(item.selector);
        const int tag = item.tag;
        const auto run = item.run;
        // A shortcut runs its command only when ValidateMenuItem allows it for the current
        // selection, since a key press never passes through aboutToShow.
        QObject::connect(action, &QAction::triggered, this, [this, selector, tag, run] {
            if (ValidateMenuItem(selector, tag))
                (this->*run)();
        });
        iWindow->addAction(action);
    }
    // Each time the menu opens, every entry's enabled state is worked out again from the
    // selection.
    QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        const QList<QAction*> actions = menu->actions();
        for (int i = 0; i < actions.size(); ++i)
            actions[i]->setEnabled(ValidateMenuItem(QString::fromLatin1(kItems[i].selector), kItems[i].tag));
    });
    iTBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request's point is in viewport coordinates, so it is mapped from the viewport to place
    // the popup.
    QObject::connect(iTBrowser, &QWidget::customContextMenuRequested, this,
                     [this, menu](const QPoint& at) { menu->popup(iTBrowser->viewport()->mapToGlobal(at)); });
}

bool NFindFile::InitWithSpec(const FSSpec* folder) {
    // The mode is set first because StoreDefaults, Start and the hit commands all branch on
    // iLocalFind.
    iLocalFind = true;
    if (!LoadWindow())
        return false;
    iWindow->setWindowTitle(Localized("LocFindTit"));
    // A null folder or one with an empty name searches from the root "/".
    const std::string path = folder != nullptr && !folder->name.empty() ? FSSpecPath(*folder) : std::string();
    iSearchIn->setEditText(path.empty() ? QStringLiteral("/") : QString::fromStdString(path));
    iFBrws = std::make_unique<NFileBrowser>();
    iFBrws->SetType(kPaneLocalFound);
    std::optional<QFont> font;
    if (const NPrefs* prefs = NPrefs::Shared())
        font = prefs->LBrwsFont();
    // The font pointer is passed only when preferences exist; otherwise the pane gets null.
    iFBrws->SetupBrowser(iTBrowser, font ? &*font : nullptr, this, false);
    GiveTheNamesTheRoom(iTBrowser);
    iFBrws->SetPlacardSize(80);
    if (folder != nullptr && !folder->name.empty())
        iFBrws->iCurrentDirSpec = *folder;
    ReadDefaultsForLocal(true);
    // The finder is connected to the port named by the hit pane; the CFString made for the call is
    // released right after it.
    iLocalFinder = std::make_unique<CLocalFinder>();
    CFStringRef port = CFStringCreateWithQString(iFBrws->iPortName);
    iLocalFinder->ConnectToPort(port);
    CFRelease(port);
    QObject::connect(iTBrowser->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { SelectionDidChange(); });
    // Brings the text-search controls' enabled state in line with the find-inside flag just read
    // from the defaults.
    FindText();
    return true;
}

bool NFindFile::InitWithPath(const QString& path, NFileBrowser* brws) {
    iLocalFind = false;
    if (!LoadWindow())
        return false;
    iWindow->setWindowTitle(Localized("RemFindTit"));
    iSearchIn->setEditText(path);
    // The remote set of keys is read, all of which end in "R".
    ReadDefaultsForLocal(false);
    iFBrws = std::make_unique<NFileBrowser>();
    iFBrws->SetType(kPaneRemoteFound);
    std::optional<QFont> font;
    if (const NPrefs* prefs = NPrefs::Shared())
        font = prefs->RBrwsFont();
    iFBrws->SetupBrowser(iTBrowser, font ? &*font : nullptr, this, false);
    GiveTheNamesTheRoom(iTBrowser);
    iFBrws->SetPlacardSize(80);
    // iBrowser is checked for null in the later calls because CloseGetInfo clears it when the
    // source pane goes.
    iBrowser = brws;
    if (brws != nullptr) {
        // The connection info is copied, so the hit pane holds its own copy apart from the source
        // pane's.
        if (brws->iConnectInfo)
            iFBrws->iConnectInfo = std::make_unique<CServerInfo>(*brws->iConnectInfo);
        iFBrws->iRemoteHome = brws->iRemoteHome;
        iFBrws->SetRemotePath(brws->iRemotePath);
        // Registering puts this window in the source pane's get-info list until WindowWillClose or
        // the destructor takes it out.
        brws->RegisterForGetInfo(this);
    }
    // The server searches names only: the text search and the folder chooser go, the list takes their room.
    const int height = iWindow->height();
    for (QWidget* gone :
         {static_cast<QWidget*>(iTextSearch), static_cast<QWidget*>(iLine), static_cast<QWidget*>(iBrowse)})
        gone->hide();
    // Unchecking fires the toggled connection when the box was on, so FindText turns the text
    // controls off for the remote window.
    iFind->setChecked(false);
    iTBrowser->setMinimumHeight(iTBrowser->minimumHeight() + kTextSearchHeight);
    iWindow->resize(iWindow->width(), height);
    QObject::connect(iTBrowser->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { SelectionDidChange(); });
    return true;
}

// ---- Defaults ----

void NFindFile::ReadDefaultsForLocal(bool local) {
    const QVariantMap find = UserDefaults::Standard().DictionaryForKey(QString::fromLatin1(kDefaultsKey));
    // An empty dictionary leaves every control with what the form gave it.
    if (find.isEmpty())
        return;
    SetComboItems(iSearchFor, find.value(Key("SearchFor", local)));
    SetComboItems(iSearchIn, find.value(Key("SearchIn", local)));
    SetComboItems(iFindText, find.value(Key("FindText", local)));
    // The last pattern is put in the field after the items are loaded, so it is what the field
    // shows.
    if (const QVariant name = find.value(Key("Name", local)); name.isValid())
        iSearchFor->setEditText(name.toString());
    // Find-inside is read only for local windows, since the remote one has no text search.
    if (local)
        iFind->setChecked(find.value(Key("FindInside", local), false).toBool());
    iCase->setChecked(find.value(Key("Case", local), false).toBool());
    iWhole->setChecked(find.value(Key("Whole", local), false).toBool());
    // Subfolders default to on when no value is stored; case and whole-word default to off.
    iInclude->setChecked(find.value(Key("SubFolder", local), true).toBool());
}

void NFindFile::StoreDefaults() {
    if (iWindow == nullptr)
        return;
    UserDefaults& defaults = UserDefaults::Standard();
    // The whole dictionary is read and written back, so the other mode's keys stay as they were.
    QVariantMap find = defaults.DictionaryForKey(QString::fromLatin1(kDefaultsKey));
    const bool local = iLocalFind;
    // Only the first kRecentItems items of each combo are kept.
    find.insert(Key("SearchFor", local), ComboItems(iSearchFor, kRecentItems));
    find.insert(Key("SearchIn", local), ComboItems(iSearchIn, kRecentItems));
    find.insert(Key("FindText", local), ComboItems(iFindText, kRecentItems));
    find.insert(Key("Name", local), GetLineFromCombo(iSearchFor));
    find.insert(Key("FindInside", local), iFind->isChecked());
    find.insert(Key("Case", local), iCase->isChecked());
    find.insert(Key("Whole", local), iWhole->isChecked());
    find.insert(Key("SubFolder", local), iInclude->isChecked());
    defaults.SetObject(QString::fromLatin1(kDefaultsKey), find);
}

QStringList NFindFile::SearchForItems() const {
    // Returns every item, with no kRecentItems cut.
    return ComboItems(iSearchFor, iSearchFor->count());
}

// ---- Searching ----

void NFindFile::Start() {
    if (iWindow == nullptr || iFBrws == nullptr)
        return;
    // When idle the button starts a search in the window's mode; when searching it stops one.
    if (!iFinding) {
        if (iLocalFind)
            StartLocal();
        else
            StartRemote();
        return;
    }
    if (iLocalFind) {
        // iFinding is cleared at once so MainThreadResponseHandler drops later hits and a late end
        // message doesn't call EndOfSearching again.
        iLocalFinder->RequestStop();
        iFinding = false;
        // The walk is still going: the counts are those of the hits listed.
        unsigned files = 0, folders = 0;
        int position = 0;
        FileInfoClass* entry = nullptr;
        // For example three files and one folder listed give "3 1", the "files folders" form
        // EndOfSearching splits.
        while (iFoundFiles.GetNext(&entry, &position))
            ++((entry->attrib & kAttribFolder) ? folders : files);
        EndOfSearching(QStringLiteral("%1 %2").arg(files).arg(folders));
        return;
    }
    // The button stays off until EndOfSearching turns it back on, while the document stops the
    // command on the source pane.
    iStart->setEnabled(false);
    if (NDocument* document = DocumentOf(iBrowser))
        document->Stop(false, iBrowser);
}

void NFindFile::StartLocal() {
    // A stopped walk ends on its own once its waiting hits are answered: a new one waits for that. A walk
    // whose end arrived has only its done flag left to set.
    if (!iLocalFinder->IsDone()) {
        // A walk that was stopped but whose end message hasn't come yet makes this press do
        // nothing.
        if (iWalksEnded != iWalksStarted)
            return;
        // The end message came but the done flag isn't set yet, so this waits by yielding until it
        // is.
        while (!iLocalFinder->IsDone())
            std::this_thread::yield();
    }
    const QString pattern = GetLineFromCombo(iSearchFor);
    const QString folder = GetLineFromCombo(iSearchIn);
    // An empty pattern is allowed only with find-inside on, where it becomes "*"; an empty folder
    // never starts a search.
    if ((pattern.isEmpty() && !iFind->isChecked()) || folder.isEmpty())
        return;
    // Find-inside with no text to find is turned off, so the search matches names only.
    if (iFind->isChecked() && GetLineFromCombo(iFindText).isEmpty()) {
        iFind->setChecked(false);
        FindText();
    }
    const QString mask = pattern.isEmpty() ? QStringLiteral("*") : pattern;
    AddTypedStringIntoCombo(iSearchFor, pattern);
    AddTypedStringIntoCombo(iSearchIn, folder);
    if (iFind->isChecked())
        AddTypedStringIntoCombo(iFindText, GetLineFromCombo(iFindText));

    FSSpec spec;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // A folder that can't be made into a spec or isn't a directory ends at once with zero counts,
    // before iFinding is set.
    if (!CPathToFSSpec(path.constData(), nullptr, &spec) || !QFileInfo(QString::fromUtf8(path)).isDir()) {
        EndOfSearching(QStringLiteral("0 0"));
        return;
    }
    iFinding = true;
    ClearHits();
    iLocalFinder->target = spec;
    // The text is passed only when the box is both checked and enabled; otherwise null turns the
    // text search off.
    if (iFind->isChecked() && iFind->isEnabled()) {
        const QByteArray text = GetLineFromCombo(iFindText).toUtf8();
        iLocalFinder->SetFindText(text.constData(), iCase->isChecked(), iWhole->isChecked());
    } else {
        iLocalFinder->SetFindText(nullptr, false, false);
    }
    // iItemsAdded counts this search's rows, which EndOfSearching reports for a text search.
    iItemsAdded = 0;
    CFStringRef cfMask = CFStringCreateWithQString(mask);
    // Counted before Start so the end message for this walk brings iWalksEnded level with
    // iWalksStarted.
    ++iWalksStarted;
    iLocalFinder->Start(cfMask, iInclude->isChecked());
    CFRelease(cfMask);
    SetControlForFind(true);
}

void NFindFile::StartRemote() {
    // Returns with no message when there is no document or connection, a command is running or the
    // pane is locked.
    NDocument* document = DocumentOf(iBrowser);
    if (document == nullptr || iBrowser->iFtp == nullptr || iBrowser->iAsyncCommand != 0 ||
        iBrowser->IsLocked())
        return;
    const QString pattern = GetLineFromCombo(iSearchFor);
    const QString folder = GetLineFromCombo(iSearchIn);
    // Unlike the local search, an empty pattern never starts a remote one.
    if (pattern.isEmpty() || folder.isEmpty())
        return;
    AddTypedStringIntoCombo(iSearchFor, pattern);
    AddTypedStringIntoCombo(iSearchIn, folder);
    // Both texts are turned into the server's form of the names before their byte length is
    // checked.
    const XString mask = iBrowser->RealFileName(pattern);
    const XString path = iBrowser->RealFileName(folder);
    // A longer text would be cut by the command, and the search would look in another folder.
    if (std::strlen(mask.Text() ? mask.Text() : "") > std::size_t(kRemoteFieldBytes) ||
        std::strlen(path.Text() ? path.Text() : "") > std::size_t(kRemoteFieldBytes)) {
        // The status shows why nothing was sent, and no hits are cleared.
        iFilesFoundText = Localized("FindTooLong");
        iStatus->setText(iFilesFoundText);
        return;
    }
    ClearHits();
    // The server names each hit by the whole path of its folder: a folder typed relative to the pane's, where
    // the command starts from, is named from there, to take that path's start off the hits.
    const int style = PathStyleOf(iBrowser);
    // DOS and VMS paths and a folder starting with "~" are kept as typed; for example a pane at
    // "/home/u" and a typed "docs" are joined into a path below "/home/u".
    const bool slashes =
        style != kPathStyleDos && style != kPathStyleVms && !folder.startsWith(QLatin1Char('~'));
    iSearchFolder = folder;
    if (slashes && !folder.startsWith(QLatin1Char('/')) && !iBrowser->iRemotePath.isEmpty())
        iSearchFolder = StringByAppendingRemotePathComponent(iBrowser->iRemotePath, folder, style);
    // The hit pane takes the search folder as its path, matching the names AddFoundFile shows
    // below it.
    iFBrws->SetRemotePath(iSearchFolder);
    // "y" asks the command to include subfolders, "n" to search the folder alone.
    const XString mode(iInclude->isChecked() ? "y" : "n");
    SCommandStrings strings{&path, &mask, &mode};
    iItemsAdded = 0;
    // If the command can't begin, iFinding stays false and the controls stay as they were.
    if (!document->BeginAsyncCommand(kCmdFind, &strings, iBrowser))
        return;
    iFinding = true;
    SetControlForFind(true);
}

void NFindFile::SetControlForFind(bool searching) {
    // The find-inside box is enabled only in a local window that isn't searching.
    iFind->setEnabled(!searching && iLocalFind);
    iSearchFor->setEnabled(!searching);
    iSearchIn->setEnabled(!searching);
    iInclude->setEnabled(!searching);
    iBrowse->setEnabled(!searching);
    // Runs after the box's state changes so the text controls follow it.
    FindText();
    iProgress->setVisible(searching);
    iStart->setText(Localized(searching ? "BtnStop" : "BtnStart"));
    // The searching text is shown in both cases; EndOfSearching writes the counts over it after
    // calling this.
    iStatus->setText(Localized("StatFIND"));
}

void NFindFile::Browse() {
    // The dialog is window-modal and deletes itself when closed.
    auto* panel = new QFileDialog(iWindow);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    QObject::connect(panel, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        iSearchIn->setEditText(folder);
        // Show brings the window to the front and selects the pattern so the search can start
        // next.
        Show();
    });
    panel->open();
}

void NFindFile::FindText() {
    // The text controls need the box both checked and enabled, so they are off while a search runs
    // and in a remote window.
    const bool on = iFind->isChecked() && iFind->isEnabled();
    iCase->setEnabled(on);
    iWhole->setEnabled(on);
    iFindText->setEnabled(on);
}

void NFindFile::ClearHits() {
    // The selection is cleared and the rows removed before iFoundFiles deletes the entries they
    // show; the reload then draws the empty list.
    if (iFBrws->Browser() != nullptr && iFBrws->Browser()->selectionModel() != nullptr)
        iFBrws->Browser()->selectionModel()->clearSelection();
    iFBrws->RemoveAllRows();
    iFoundFiles.DeleteAll();
    iFBrws->ReloadData();
}

void NFindFile::MainThreadResponseHandler(long msgid, CFDataRef data, NFileBrowser*) {
    // The finder is compared as a CPortComm, the type the senders in the messages are read as.
    CPortComm* finder = iLocalFinder ? static_cast<CPortComm*>(iLocalFinder.get()) : nullptr;
    if (msgid == kMsgFinished) {
        CPortComm* sender = nullptr;
        // An end message from any other sender, or one that can't be read, is ignored.
        if (finder == nullptr || !channel::ReadFinished(data, &sender) || sender != finder)
            return;
        // The end of a walk stopped earlier may come after the next one started: only the last one's counts.
        ++iWalksEnded;
        // The counts are written only while a search is running, which a stop has already ended.
        if (iWalksEnded == iWalksStarted && iFinding)
            EndOfSearching(QString());
        return;
    }
    if (msgid != kMsgQuestion || finder == nullptr)
        return;
    channel::Question question;
    // A question that can't be read or comes from another sender gets no answer.
    if (!channel::ReadQuestion(data, &question) || question.sender != finder)
        return;
    // The walk waits for this answer whatever becomes of the hits, a stopped search included.
    std::vector<FSSpec> hits;
    // The hits are copied out inside ReadQuestion's callback; a zero datum means the question
    // carries none.
    finder->ReadQuestion(question.serial, [&] {
        if (question.datum != 0)
            hits = reinterpret_cast<const FinderHits*>(question.datum)->items;
    });
    // The answer goes before the rows are built, so the walk goes on while this loop adds them.
    finder->WriteAnswerFor(question.serial, kFinderAnswerGoOn, 0, nullptr);
    for (const FSSpec& hit : hits) {
        // The loop ends once iFinding turns false, for instance when a row's work let a stop
        // through.
        if (!iFinding)
            break;
        AddLocalHit(hit);
    }
}

void NFindFile::AddLocalHit(const FSSpec& spec) {
    // lstat reports a link as itself rather than its target; an empty path or a file gone since
    // the walk found it is skipped.
    const std::string path = FSSpecPath(spec);
    struct stat info {};
    if (path.empty() || lstat(path.c_str(), &info) != 0)
        return;
    UInt32 attrib = 0;
    // A link is marked an alias even when it points at a folder, so the hit commands refuse it.
    if (S_ISLNK(info.st_mode))
        attrib = kAttribAlias;
    else if (S_ISDIR(info.st_mode))
        attrib = kAttribFolder;
    const UTCDateTime time = UTCDateTimeFromUnixSeconds(info.st_mtime);
    // Folders get size zero; the inode number goes in as the last field.
    auto* entry = new FileInfoClass(&spec, path.c_str(), S_ISDIR(info.st_mode) ? 0 : UInt64(info.st_size),
                                    attrib, &time, "", UInt64(info.st_ino));
    // The shown name is the whole local path, which tells hits from different folders apart.
    CFStringRef shown = CFStringCreateWithQString(QFile::decodeName(path.c_str()));
    entry->cname = CString(shown);
    CFRelease(shown);
    // When iFoundFiles refuses the entry, nothing is counted or shown.
    if (!iFoundFiles.Add(entry))
        return;
    ++iItemsAdded;
    iFBrws->AddRow(entry);
    HitsChanged();
}

void NFindFile::AddFoundFile(const FileInfoClass* found) {
    if (found == nullptr || iFBrws == nullptr)
        return;
    auto entry = std::make_unique<FileInfoClass>(*found);
    // A local window uses only the spec, and AddLocalHit builds its own entry from the disk; the
    // copy is dropped.
    if (iLocalFind) {
        if (entry->spec != nullptr)
            AddLocalHit(*entry->spec);
        return;
    }
    const int style = PathStyleOf(iBrowser);
    CString folderText;
    // The server's name bytes are converted with the source pane's converter and percent setting,
    // when it has them.
    CStringToCFString(found->name.Text() ? found->name.Text() : "", &folderText,
                      iBrowser ? iBrowser->iRemoteLocalFNConv : nullptr,
                      iBrowser && iBrowser->iConnectInfo && iBrowser->iConnectInfo->percent);
    QString folder = document::CStringText(folderText);
    QString base = iSearchFolder;
    // Trailing slashes come off, but a lone "/" is kept.
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // A server that tidies the path of its current folder ("." steps, doubled slashes) names hits that way.
    if (!folder.startsWith(base) && style == kPathStyleUnix && base.startsWith(QLatin1Char('/')))
        base = QDir::cleanPath(base);
    // For example base "/home/u/docs" and folder "/home/u/docs/sub" leave "/sub", then "sub";
    // "/home/u/docs2" doesn't match because the next character is "2", not "/".
    if (folder.startsWith(base) && (folder.size() == base.size() || base.endsWith(QLatin1Char('/')) ||
                                    folder.at(base.size()) == '/' || style != kPathStyleUnix))
        folder = folder.mid(base.size());
    if (folder.startsWith(QLatin1Char('/')))
        folder = folder.mid(1);
    const QString name = ShownName(found);
    // With no folder left the name stands alone; otherwise e.g. "sub" and "a.txt" are joined, VMS
    // style choosing the join by whether the hit is a file.
    const QString shown =
        folder.isEmpty() ? name
        : style == kPathStyleVms
            ? StringByAppendingRemotePathComponent(folder, name, !(found->attrib & kAttribFolder))
            : StringByAppendingRemotePathComponent(folder, name, style);
    CFStringRef shownText = CFStringCreateWithQString(shown);
    entry->cname = CString(shownText);
    CFRelease(shownText);
    FileInfoClass* added = entry.release();
    // An entry iFoundFiles refuses is not counted or shown.
    if (!iFoundFiles.Add(added))
        return;
    ++iItemsAdded;
    iFBrws->AddRow(added);
    HitsChanged();
}

void NFindFile::HitsChanged() {
    // Hits come in bursts: the list is redrawn once the burst is through.
    if (iReloadPending)
        return;
    iReloadPending = true;
    // A zero-delay timer runs after the events already waiting, so one reload covers every hit
    // added before it.
    QTimer::singleShot(0, this, [this] {
        iReloadPending = false;
        if (iFBrws)
            iFBrws->ReloadData();
    });
}

void NFindFile::EndOfSearching(const QString& given) {
    iFinding = false;
    iStart->setEnabled(true);
    SetControlForFind(false);
    QString counts = given;
    // Only a null string asks the finder for its counts; an empty but non-null one is split as it
    // is.
    if (counts.isNull() && iLocalFinder)
        counts = QString::fromStdString(iLocalFinder->GetCountsText());
    const QStringList parts = counts.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Missing or unreadable parts count as zero.
    unsigned files = parts.size() > 0 ? parts[0].toUInt() : 0;
    unsigned folders = parts.size() > 1 ? parts[1].toUInt() : 0;
    // A text search reports the rows it added as files and never counts folders.
    const bool inside = iFind->isChecked() && iLocalFind;
    if (inside) {
        files = iItemsAdded;
        folders = 0;
        iFilesFoundText = Localized("FoundStr1").arg(files).arg(FileWord(files));
    } else {
        iFilesFoundText =
            Localized("FoundStr").arg(files).arg(FileWord(files)).arg(folders).arg(FolderWord(folders));
    }
    iStatus->setText(iFilesFoundText);
    // The pattern is focused and selected so the next search can be typed at once.
    iSearchFor->setFocus();
    iSearchFor->lineEdit()->selectAll();
    if (iFBrws) {
        iFBrws->ReloadData();
        // The list is reloaded and sorted again once no more hits are coming.
        iFBrws->ReSortWithoutStoringSel();
    }
}

QString NFindFile::StatusText() const {
    return iStatus != nullptr ? iStatus->text() : QString();
}

void NFindFile::SelectionDidChange() {
    const std::vector<NFileBrowserRow*> rows =
        iFBrws ? iFBrws->SelectedRows() : std::vector<NFileBrowserRow*>();
    // Details are shown only for exactly one selected row; none or several bring back the found
    // counts.
    const FileInfoClass* entry = rows.size() == 1 ? rows.front()->ItemID() : nullptr;
    if (entry == nullptr) {
        iStatus->setText(iFilesFoundText);
        return;
    }
    const QDateTime when = QDateTime::fromSecsSinceEpoch(UnixSecondsFromUTCDateTime(entry->time));
    const QLocale locale;
    const QString date = locale.toString(when.date(), QLocale::ShortFormat);
    const QString time = locale.toString(when.time(), QLocale::LongFormat);
    // The row's name is the shown path, not only the last part.
    const QString name = rows.front()->iName;
    if (entry->attrib & kAttribFolder)
        iStatus->setText(QStringLiteral("%1  %2   %3").arg(date, time, name));
    else
        iStatus->setText(QStringLiteral("%1  %2   %3 B   %4").arg(date, time).arg(entry->size).arg(name));
}

// ---- Acting on hits ----

QString NFindFile::RemotePathOf(const FileInfoClass* entry) const {
    // The hit's shown path is below the search folder, so joining the two gives its server path,
    // e.g. "/home/u/docs" and "sub/a.txt".
    const QString shown = ShownName(entry);
    const int style = PathStyleOf(iBrowser);
    if (style == kPathStyleVms)
        return StringByAppendingRemotePathComponent(iSearchFolder, shown, !(entry->attrib & kAttribFolder));
    return StringByAppendingRemotePathComponent(iSearchFolder, shown, style);
}

void NFindFile::DoubleClickItem(NFileBrowser*, FileInfoClass* entry, Qt::KeyboardModifiers) {
    if (entry == nullptr)
        return;
    // A local hit is shown in the frontmost main window that has a local browser, by loading its
    // parent folder and selecting its name.
    if (iLocalFind) {
        if (entry->spec == nullptr)
            return;
        const std::string path = FSSpecPath(*entry->spec);
        FSSpec parent;
        const std::string above = PathParent(path);
        if (!CPathToFSSpec(above.c_str(), nullptr, &parent))
            return;
        NMain* main = NMain::Shared();
        if (main == nullptr)
            return;
        for (NDocument* document : main->MainWindowsFrontToBack()) {
            NFileBrowser* pane = document->GetAnyLocalBrowser();
            if (pane == nullptr)
                continue;
            document->RefreshBrowserAndCombo(pane, &parent,
                                             QFile::decodeName(PathLastComponent(path).c_str()));
            if (document->WC() != nullptr && document->WC()->Window() != nullptr) {
                document->WC()->Window()->raise();
                document->WC()->Window()->activateWindow();
            }
            // Only the first such window is used; with none, nothing happens.
            return;
        }
        return;
    }
    NDocument* document = DocumentOf(iBrowser);
    // A remote hit is ignored while a search runs or without a document.
    if (iFinding || document == nullptr)
        return;
    // The source pane changes to the hit's folder and then selects the hit's last path part once
    // that listing arrives.
    iBrowser->iCwdOnLink = true;
    const XString folder(entry->name);
    if (!document->BeginAsyncCommand(kCmdChangeDir, &folder, iBrowser))
        return;
    iBrowser->SetSelectRemoteOn(LastRemotePathComponent(ShownName(entry), PathStyleOf(iBrowser)));
    // The hit is shown where the user looks next, as a local one is.
    if (document->WC() != nullptr && document->WC()->Window() != nullptr) {
        document->WC()->Window()->raise();
        document->WC()->Window()->activateWindow();
    }
}

void NFindFile::ViewOrEditFile(int mode) {
    const std::vector<NFileBrowserRow*> rows = iFBrws->SelectedRows();
    if (rows.empty() || rows.front()->ItemID() == nullptr)
        return;
    // A local hit is acted on through the hit pane and the front document; a remote one through
    // the source pane and its document.
    NFileBrowser* pane = iLocalFind ? iFBrws.get() : iBrowser.data();
    NDocument* document = iLocalFind ? FrontDocument() : DocumentOf(iBrowser);
    if (document == nullptr || pane == nullptr)
        return;
    const FileInfoClass* hit = rows.front()->ItemID();
    // Local view and open take every selected row with a spec, while edit and every remote mode
    // use the first row only.
    if (iLocalFind && mode != 0) {
        QStringList paths;
        for (const NFileBrowserRow* row : rows)
            if (row->ItemID() != nullptr && row->ItemID()->spec != nullptr)
                paths << QFile::decodeName(FSSpecPath(*row->ItemID()->spec).c_str());
        if (mode == 1) {
            for (const QString& path : paths)
                document->ViewFilePath(path);
        } else {
            document->OpenLocalFiles(paths);
        }
        return;
    }
    FileInfoClass copy(*hit);
    const QString shown = ShownName(hit);
    // The copy shows only the last part of the shown path as its name.
    CFStringRef last = CFStringCreateWithQString(shown.section(QLatin1Char('/'), -1));
    copy.cname = CString(last);
    CFRelease(last);
    if (!iLocalFind) {
        // The remote copy is named by its whole server path, and the source pane is told whether
        // to edit, view or open the file once it arrives.
        copy.name = iBrowser->RealFileName(RemotePathOf(hit));
        iBrowser->iActionAfterBBE = mode == 0   ? kAfterFetchEdit
                                    : mode == 1 ? kAfterFetchView
                                                : kAfterFetchOpen;
    }
    document->EditWithBBEdit(false, &copy, pane);
}

void NFindFile::ViewFile() {
    // Mode 1 views, 0 edits and 2 opens, as ViewOrEditFile reads them.
    ViewOrEditFile(1);
}

void NFindFile::BBEdit() {
    ViewOrEditFile(0);
}

void NFindFile::OpenFile() {
    ViewOrEditFile(2);
}

void NFindFile::GetInfo() {
    const std::vector<NFileBrowserRow*> rows = iFBrws->SelectedRows();
    if (rows.empty() || rows.front()->ItemID() == nullptr)
        return;
    FileInfoClass copy(*rows.front()->ItemID());
    // The copy's shown name is cut to the row name's last path part.
    CFStringRef last = CFStringCreateWithQString(rows.front()->iName.section(QLatin1Char('/'), -1));
    copy.cname = CString(last);
    CFRelease(last);
    QPoint position(0, 0);
    // A local hit gets a panel only when it has a spec; the panel is created with new and not kept
    // here.
    if (iLocalFind) {
        if (copy.spec != nullptr)
            (new NGetInfo)->InitWithFile(&copy, true, &position);
        return;
    }
    // The hit's name is its path below the search folder: for the time of the call the source pane stands
    // in that folder, so the panel names the server's file and its size, mode and owner requests go through
    // the pane to that file.
    NFileBrowser* source = iBrowser;
    if (source != nullptr && source->Type() == kPaneRemote && !iSearchFolder.isEmpty()) {
        // The pane's own path is put back right after the call, so only the panel's setup sees the
        // search folder.
        const QString kept = source->iRemotePath;
        source->iRemotePath = iSearchFolder;
        auto* panel = new NGetInfo;
        // A panel that fails to set up is deleted here.
        if (!panel->InitWithFileInfo(rows.front(), source, &position))
            delete panel;
        source->iRemotePath = kept;
        return;
    }
    // Without its pane, the panel can only show what the server listed for the hit.
    (new NGetInfo)->InitWithFileInfo(&copy, &position);
}

bool NFindFile::ValidateMenuItem(const QString& selector, int tag) const {
    const std::vector<NFileBrowserRow*> rows =
        iFBrws ? iFBrws->SelectedRows() : std::vector<NFileBrowserRow*>();
    if (selector == QLatin1String("ViewFile:") || selector == QLatin1String("BBEdit:") ||
        selector == QLatin1String("OpenFile:")) {
        // Tag 5 is always refused; the rest need at least one selected row.
        if (tag == 5 || rows.empty())
            return false;
        // A single folder, link or row without an entry in the selection disables view, edit and
        // open.
        for (const NFileBrowserRow* row : rows)
            if (row->ItemID() == nullptr || (row->ItemID()->attrib & kNotAFile))
                return false;
        return true;
    }
    // Select-items is always off in this window.
    if (selector == QLatin1String("SelectItems:"))
        return false;
    if (selector == QLatin1String("GetInfo:"))
        return !rows.empty();
    // Any other selector is allowed.
    return true;
}

bool NFindFile::PromisedFilesDropped(NFileBrowser* pane, const std::vector<NFileBrowserRow*>& rows,
                                     const QUrl& destination) {
    return CopyRemoteFilesToLocal(rows, pane, destination);
}

bool NFindFile::CopyRemoteFilesToLocal(const std::vector<NFileBrowserRow*>& rows, NFileBrowser*,
                                       const QUrl& destination) {
    NDocument* document = DocumentOf(iBrowser);
    // Only a remote window downloads, and only the first dropped row, into a local folder.
    if (iLocalFind || document == nullptr || rows.empty() || rows.front()->ItemID() == nullptr ||
        !destination.isLocalFile())
        return false;
    const QString folder = QDir::cleanPath(destination.toLocalFile());
    FSSpec spec;
    if (!CPathToFSSpec(QFile::encodeName(folder).constData(), nullptr, &spec))
        return false;
    const FileInfoClass* hit = rows.front()->ItemID();
    CFileInfoList list;
    // The first entry carries the destination folder and the transfer type in its size field, with
    // a head that marks the next item as named by its whole server path.
    if (!list.Add(new FileInfoClass(&spec, "", UInt64(NDocument::TransferType()), kPathItemHead,
                                    static_cast<const UTCDateTime*>(nullptr), nullptr, 0)))
        return false;
    auto* item = new FileInfoClass(*hit);
    // The item is named by the hit's whole path on the server, as the head says.
    item->name = iBrowser->RealFileName(RemotePathOf(hit));
    CFStringRef last = CFStringCreateWithQString(ShownName(hit).section(QLatin1Char('/'), -1));
    item->cname = CString(last);
    CFRelease(last);
    if (!list.Add(item))
        return false;
    // The source pane is marked for a refresh once the download is done.
    iBrowser->iNeedRefresh = true;
    return document->BeginAsyncCommand(kCmdDownload, &list, iBrowser);
}

// ---- The window ----

void NFindFile::Show() {
    if (iWindow == nullptr)
        return;
    iWindow->show();
    iWindow->raise();
    iWindow->activateWindow();
    // The pattern kept from before is there to be replaced by what the user types next, or taken with Return.
    iSearchFor->setFocus();
    iSearchFor->lineEdit()->selectAll();
}

void NFindFile::Close() {
    // Closing goes through the window, so eventFilter sees the Close event and runs
    // WindowWillClose.
    if (iWindow != nullptr)
        iWindow->close();
}

void NFindFile::CloseGetInfo() {
    // The pane is going: nothing may reach it any more.
    iBrowser = nullptr;
    Close();
}

bool NFindFile::eventFilter(QObject* watched, QEvent* event) {
    // iClosing makes WindowWillClose run once even if the window gets more than one Close event.
    if (watched == iWindow && event->type() == QEvent::Close && !iClosing)
        WindowWillClose();
    return QObject::eventFilter(watched, event);
}

void NFindFile::WindowWillClose() {
    iClosing = true;
    // A running search is stopped through Start, which ends it like the Stop button does.
    if (iFinding)
        Start();
    if (iBrowser)
        iBrowser->UnregisterForGetInfo(this);
    StoreDefaults();
    // deleteLater deletes the object from the event loop, after the current close event is
    // through.
    deleteLater();
}
