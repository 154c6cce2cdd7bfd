// NNewAddrBook: the server editor, the details view over the lists, adding, duplicating and removing.
#include "addressbook/NNewAddrBook.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NFavorites.h"
#include "addressbook/NGroupNode.h"
#include "addressbook/NPathNode.h"
#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/prefs/PrefsKeys.h"
#include "foundation/sheets/LocalizeWidgets.h"
#include "foundation/sheets/NAnonymous.h"
#include "foundation/sheets/NProxy.h"
#include "foundation/sheets/NQuestion.h"
#include "foundation/util/NChModTransformer.h"
#include "foundation/util/NPasswordTransformer.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/PlainText.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/ServiceAddresses.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "window/NMain.h"
#include "window/WndController.h"

#if __has_include("addressbook/NABTableView.h")
#include "addressbook/NABTableView.h"
// Defined only when the table view header is present; without it ScrollTo compiles to a function
// that does nothing.
#define KESTROW_AB_TABLES 1
#endif

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

// Starts as a function that answers false, so ShowPassword shows nothing until something assigns a
// different check.
std::function<bool()> NNewAddrBook::IsUserAuthorized = [] { return false; };

namespace {

// The tags of the details view's controls; the protocol decides which are enabled.
enum EDetailsTag : int {
    // DetailsControl finds a control by these numbers and returns the first match, so each tag
    // must belong to one control of the details view.
    kTagPassive = 1,
    kTagKeepAlive = 2,
    kTagProtectData = 3,
    kTagProxy = 4,
    kTagEncoding = 5,
    kTagKeepAliveVal = 6,
    kTagChmod = 7,
    kTagChmodVal = 8,
    kTagGetFilePath = 9,
    kTagHttp = 10,
    kTagConvertNN = 11,
    kTagGetFilePathLabel = 12,
    kTagChooseLocal = 13,
    kTagOsType = 14,
};

// The dynamic properties a bound field carries: the server's key and, where the stored form differs from
// the shown one, the name of the transformer between them.
constexpr const char* kBoundKey = "abKey";
constexpr const char* kBoundTransformer = "abTransformer";

// Written as the user name when the Anonymous sheet is answered with a non-empty password.
const QString kAnonymousUser = QStringLiteral("anonymous");

// The number is kept as the combo item's data, which LoadDetails finds with findData and Store
// writes back unchanged.
struct EncodingItem {
    qint64 encoding; // a CFStringEncoding value
    const char* textKey;
};
// The order here is the menu order; a stored encoding missing from this list shows the first
// entry, because LoadDetails turns findData's -1 into index 0.
constexpr EncodingItem kEncodingItems[] = {
    {0x08000100, "ABEncUTF8"},
    {0x0201, "ABEncLatin1"},
    {0x0500, "ABEncWinLatin1"},
    {0, "ABEncMacRoman"},
};

// The system type number goes into the combo as item data, the same way as the encodings above.
struct ServerTypeItem {
    qint64 osType;
    const char* textKey;
};
// A stored type that is not listed shows the first entry, the default type.
constexpr ServerTypeItem kServerTypeItems[] = {
    {kServerOSTypeDefault, "ABServerTypeUnix"},
    {2, "ABServerTypeWindows"},
    {3, "ABServerTypeMac"},
};

// True for every protocol except the four named here; it enables keep-alive, encoding, system type
// and name conversion.
bool IsPlainProtocol(int p) {
    return p != kServerProtocolWebDav && p != kServerProtocolIDisk && p != kServerProtocolAmazonS3 &&
           p != kServerProtocolYouTube;
}

// Passive mode and permissions apply only to these two protocols.
bool IsFtpProtocol(int p) {
    return p == kServerProtocolFtp || p == kServerProtocolFtpTls;
}

// Returns the widget so construction, binding and tagging fit in one expression; the transformer
// property is set only when a name is given, so plain fields pass values through unchanged.
template <class W> W* Bound(W* widget, const QString& key, const char* transformer = nullptr) {
    widget->setProperty(kBoundKey, key);
    if (transformer != nullptr)
        widget->setProperty(kBoundTransformer, QString::fromLatin1(transformer));
    return widget;
}

// The label is created empty, with its text key in the textKey property, the same property the
// buttons set before LocalizeWidgets runs over the view.
QLabel* KeyedLabel(const char* key, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("textKey", QString::fromLatin1(key));
    return label;
}

// The tag is what DetailsControl and SetProtocolFrom use to reach the control later.
template <class W> W* Tagged(W* widget, int tag) {
    SheetPanel::SetTag(widget, tag);
    return widget;
}

// Stored to shown form; both a field without a transformer name and a name that finds no
// transformer give back the stored value unchanged.
QVariant Transformed(const QWidget* field, const QVariant& stored) {
    const QString name = field->property(kBoundTransformer).toString();
    if (name.isEmpty())
        return stored;
    const auto transformer = ValueTransformer::ValueTransformerForName(name);
    return transformer ? transformer->TransformedValue(stored) : stored;
}

// The inverse of Transformed, used by Store so that the server keeps the stored form, for example
// the password transformer's form rather than the typed text.
QVariant ReverseTransformed(const QWidget* field, const QVariant& shown) {
    const QString name = field->property(kBoundTransformer).toString();
    if (name.isEmpty())
        return shown;
    const auto transformer = ValueTransformer::ValueTransformerForName(name);
    return transformer ? transformer->ReverseTransformedValue(shown) : shown;
}

// A field's shown value into the server; name and address through their setters, which tell the lists.
void Store(NServerNode server, const QWidget* field, const QVariant& shown) {
    // A null server (no edit open) or a widget without a key stores nothing, so unbound controls
    // that reach here are ignored.
    const QString key = field->property(kBoundKey).toString();
    if (server.isNull() || key.isEmpty())
        return;
    const QVariant value = ReverseTransformed(field, shown);
    if (key == ab::kKeyName)
        server.setName(value.toString());
    else if (key == ab::kKeyAddress)
        server.setAddress(value.toString());
    else
        server.setValue(key, value);
}

// Keeps the details view over the whole main view while it is down, also when the window is resized.
class FollowParent : public QObject {
public:
    // Parented to the view, so the filter is deleted along with it.
    FollowParent(QWidget* view, NNewAddrBook* book) : QObject(view), iView(view), iBook(book) {}
    // Returns false so that the parent still handles its own resize; it moves the view only while
    // iDetails says it is down.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize && iBook->iDetails && iView->parentWidget() != nullptr)
            iView->setGeometry(iView->parentWidget()->rect());
        return false;
    }

private:
    QWidget* iView;
    NNewAddrBook* iBook;
};

// A linear scan of the arranged rows; rows holding anything other than an object ID never match,
// and -1 means not found, which ScrollTo ignores.
int RowOf(const NABArrayController& controller, const CDObjectID& id) {
    const auto& rows = controller.arrangedObjects();
    for (size_t i = 0; i < rows.size(); ++i)
        if (const auto* row = std::get_if<CDObjectID>(&rows[i]); row && *row == id)
            return int(i);
    return -1;
}

// Scrolls only for a real row of a table view that exists, so a -1 from RowOf is harmless.
template <class View> void ScrollTo(View* view, NABArrayController& controller, int row) {
#ifdef KESTROW_AB_TABLES
    if (view != nullptr && row >= 0)
        view->scrollTo(controller.index(row));
#else
    (void)view;
    (void)controller;
    (void)row;
#endif
}

} // namespace

// ---- The details view ----

void NNewAddrBook::PrepareDetailsView(QWidget* parent) {
    // Built once; later calls return at once.
    if (iView2)
        return;
    // Registered before any field is loaded, because Transformed and ReverseTransformed look
    // transformers up by name.
    RegisterAddressBookTransformers();
    // iView2 is the panel that slides and covers the lists; iDetailsView inside it holds the bound
    // fields that LoadDetails and DetailsControl search.
    iView2 = new QWidget(parent);
    iView2->setObjectName(QStringLiteral("iView2"));
    // Filling its background lets the panel hide the lists beneath it while it is down.
    iView2->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(iView2);
    iDetailsView = new QWidget(iView2);
    iDetailsView->setObjectName(QStringLiteral("iDetailsView"));
    outer->addWidget(iDetailsView);
    QWidget* details = iDetailsView;
    auto* column = new QVBoxLayout(details);

    auto* head = new QFormLayout();
    iBookmarkName = Bound(new QLineEdit(details), ab::kKeyName);
    iBookmarkName->setObjectName(QStringLiteral("iBookmarkName"));
    head->addRow(KeyedLabel("ABName", details), iBookmarkName);
    // Each item's data is the protocol number, which SetProtocolFrom selects again with findData.
    iProtocolCombo = Bound(new QComboBox(details), ab::kKeyProtocol);
    iProtocolCombo->setObjectName(QStringLiteral("iProtocolCombo"));
    for (const ab::ProtocolItem& item : ab::kProtocolItems)
        iProtocolCombo->addItem(NamedImages::ImageNamed(ab::IconKeyForProtocol(item.protocol)),
                                LoadLocalized(QString::fromLatin1(item.textKey)), item.protocol);
    head->addRow(KeyedLabel("ABProtocol", details), iProtocolCombo);
    column->addLayout(head);

    iTabView = new QTabWidget(details);
    iTabView->setObjectName(QStringLiteral("iTabView"));
    column->addWidget(iTabView);

    // The connection: where, who, and the folders to start in.
    auto* general = new QWidget(iTabView);
    auto* form = new QFormLayout(general);
    form->addRow(KeyedLabel("ABAddress", general), Bound(new QLineEdit(general), ab::kKeyAddress));
    // The user, password and remote-folder labels are kept as members because SetProtocolFrom
    // relabels them for Amazon S3.
    iUserLabel = new QLabel(general);
    iUserLabel->setObjectName(QStringLiteral("iUserLabel"));
    auto* userRow = new QHBoxLayout();
    userRow->addWidget(Bound(new QLineEdit(general), ab::kKeyUser));
    auto* anonymous = new QPushButton(general);
    anonymous->setObjectName(QStringLiteral("ABAnonymousButton"));
    anonymous->setProperty("textKey", QStringLiteral("ABAnonymous"));
    userRow->addWidget(anonymous);
    form->addRow(iUserLabel, userRow);
    iPasswordLabel = new QLabel(general);
    iPasswordLabel->setObjectName(QStringLiteral("iPasswordLabel"));
    auto* passwordRow = new QHBoxLayout();
    // The password is stored in the transformer's form, which differs from what is typed, so both
    // directions go through NPasswordTransformer.
    auto* password = Bound(new QLineEdit(general), ab::kKeyPassword, NPasswordTransformer::kName);
    password->setEchoMode(QLineEdit::Password);
    passwordRow->addWidget(password);
    auto* show = new QPushButton(general);
    show->setObjectName(QStringLiteral("ABShowPasswordButton"));
    show->setProperty("textKey", QStringLiteral("ABShowPassword"));
    passwordRow->addWidget(show);
    form->addRow(iPasswordLabel, passwordRow);
    iRemoteLabel = new QLabel(general);
    iRemoteLabel->setObjectName(QStringLiteral("iRemoteLabel"));
    form->addRow(iRemoteLabel, Bound(new QLineEdit(general), ab::kKeyRFolder));
    auto* localRow = new QHBoxLayout();
    localRow->addWidget(Bound(new QLineEdit(general), ab::kKeyLFolder));
    // Tagged but not bound: its click goes to GetLocal, not to Store.
    auto* choose = Tagged(new QPushButton(general), kTagChooseLocal);
    choose->setProperty("textKey", QStringLiteral("BtnChoose"));
    localRow->addWidget(choose);
    form->addRow(KeyedLabel("ABLocalFolder", general), localRow);
    form->addRow(KeyedLabel("ABWebAddress", general),
                 Tagged(Bound(new QLineEdit(general), ab::kKeyHttp), kTagHttp));
    iTabView->addTab(general, LoadLocalized(QStringLiteral("ABTabGeneral")));

    // How the connection behaves.
    auto* advanced = new QWidget(iTabView);
    auto* options = new QFormLayout(advanced);
    // Each check box is both bound, so a click stores its state, and tagged, so SetProtocolFrom
    // can enable or disable it.
    const auto box = [advanced](const char* textKey, const QString& key, int tag) {
        auto* check = Tagged(Bound(new QCheckBox(advanced), key), tag);
        check->setProperty("textKey", QString::fromLatin1(textKey));
        return check;
    };
    QCheckBox* passive = box("ABPassive", ab::kKeyPassive, kTagPassive);
    options->addRow(passive);
    options->addRow(box("ABProtectData", ab::kKeyProtC, kTagProtectData));
    QCheckBox* proxy = box("ABUseProxy", ab::kKeyProxySet, kTagProxy);
    options->addRow(proxy);
    auto* keepRow = new QHBoxLayout();
    QCheckBox* keepAlive = box("ABKeepAlive", ab::kKeyKeepAlive, kTagKeepAlive);
    keepRow->addWidget(keepAlive);
    auto* keepAliveVal = Tagged(Bound(new QSpinBox(advanced), ab::kKeyKeepAliveVal), kTagKeepAliveVal);
    // QSpinBox clamps values, so a server without a stored interval loads as 1, the minimum.
    keepAliveVal->setRange(1, 3600);
    keepRow->addWidget(keepAliveVal);
    options->addRow(keepRow);
    auto* permRow = new QHBoxLayout();
    QCheckBox* chmod = box("ABSetPermissions", ab::kKeyChmod, kTagChmod);
    permRow->addWidget(chmod);
    auto* chmodVal =
        Tagged(Bound(new QLineEdit(advanced), ab::kKeyChmodVal, NChModTransformer::kName), kTagChmodVal);
    chmodVal->setInputMask(QStringLiteral("999"));
    chmodVal->setMaximumWidth(60);
    permRow->addWidget(chmodVal);
    options->addRow(permRow);
    options->addRow(box("ABConvertNames", ab::kKeyConvertNN, kTagConvertNN));
    auto* encoding = Tagged(Bound(new QComboBox(advanced), ab::kKeyEncoding), kTagEncoding);
    for (const EncodingItem& item : kEncodingItems)
        encoding->addItem(LoadLocalized(QString::fromLatin1(item.textKey)), item.encoding);
    options->addRow(KeyedLabel("ABEncoding", advanced), encoding);
    // The system type decides the line ends of text uploads; the user picks it by name, not by number.
    auto* osType = Tagged(Bound(new QComboBox(advanced), ab::kKeyOsType), kTagOsType);
    osType->setObjectName(QStringLiteral("ABServerTypeCombo"));
    for (const ServerTypeItem& item : kServerTypeItems)
        osType->addItem(LoadLocalized(QString::fromLatin1(item.textKey)), item.osType);
    options->addRow(KeyedLabel("ABServerType", advanced), osType);
    // The key-file label and field are tagged separately, so SetProtocolFrom enables both of them
    // only for SFTP.
    options->addRow(Tagged(KeyedLabel("ABKeyFile", advanced), kTagGetFilePathLabel),
                    Tagged(Bound(new QLineEdit(advanced), ab::kKeyGetFilePath), kTagGetFilePath));
    iTabView->addTab(advanced, LoadLocalized(QStringLiteral("ABTabAdvanced")));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(details);
    cancel->setObjectName(QStringLiteral("ABEditCancel"));
    cancel->setProperty("textKey", QStringLiteral("BtnCancel"));
    auto* ok = new QPushButton(details);
    ok->setObjectName(QStringLiteral("ABEditOK"));
    ok->setProperty("textKey", QStringLiteral("BtnOK"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    // Runs after every widget with a textKey exists, so all of them get their text in one pass.
    LocalizeWidgets(iView2);

    // The fields write into the selected server as the user changes them.
    for (auto* field : details->findChildren<QLineEdit*>())
        if (field->property(kBoundKey).isValid())
            connect(field, &QLineEdit::textEdited, this,
                    [this, field](const QString& text) { Store(EditedServer(), field, text); });
    // Only check boxes carry a key here; the Anonymous, Show and Choose buttons are left to their
    // own handlers, and clicked passes the new checked state.
    for (auto* field : details->findChildren<QAbstractButton*>())
        if (field->property(kBoundKey).isValid())
            connect(field, &QAbstractButton::clicked, this,
                    [this, field](bool on) { Store(EditedServer(), field, on); });
    // No key check is needed for spin boxes, since Store ignores a field without a key; the value
    // is stored when editing finishes, not on each step.
    for (auto* field : details->findChildren<QSpinBox*>())
        connect(field, &QSpinBox::editingFinished, this,
                [this, field] { Store(EditedServer(), field, field->value()); });
    // activated fires only on a user choice, so LoadDetails and SetProtocolFrom changing the index
    // never write back.
    for (auto* field : details->findChildren<QComboBox*>())
        connect(field, &QComboBox::activated, this,
                [this, field](int index) { Store(EditedServer(), field, field->itemData(index)); });

    // Qt calls slots in the order they were connected, so the Store above has written the new
    // protocol before SetProtocolFrom reads it from the server.
    connect(iProtocolCombo, &QComboBox::activated, this, [this] { SetProtocolFrom(iProtocolCombo); });
    connect(keepAlive, &QAbstractButton::clicked, this, [this, keepAlive] { SetNOOP(keepAlive); });
    connect(chmod, &QAbstractButton::clicked, this, [this, chmod] { SetPerm(chmod); });
    connect(proxy, &QAbstractButton::clicked, this, [this, proxy] { EditProxy(proxy); });
    connect(anonymous, &QAbstractButton::clicked, this, [this, anonymous] { Anonymous(anonymous); });
    connect(show, &QAbstractButton::clicked, this, [this] { ShowPassword(); });
    connect(choose, &QAbstractButton::clicked, this, [this, choose] { GetLocal(choose); });
    // OK and Cancel reach EditServer with tags 2 and 3, the same path as any other caller of those
    // tags.
    connect(ok, &QAbstractButton::clicked, this, [this] { EditServer(2); });
    connect(cancel, &QAbstractButton::clicked, this, [this] { EditServer(3); });
    // The details view is no dialog of its own: Return and Enter press its OK as a dialog's would.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                     QKeySequence(Qt::KeypadModifier | Qt::Key_Enter)}) {
        // Active only while focus is inside the details panel, so Return in the lists is not
        // taken.
        auto* press = new QShortcut(keys, iView2, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        // Tied to the OK button's lifetime; the visibility check keeps the key inert while the
        // panel is hidden.
        connect(press, &QShortcut::activated, ok, [ok] {
            if (ok->isVisible() && ok->isEnabled())
                ok->click();
        });
    }
    // The dot follows the address as it is typed, once the typing pauses.
    for (auto* field : details->findChildren<QLineEdit*>())
        if (field->property(kBoundKey).toString() == ab::kKeyAddress)
            connect(field, &QLineEdit::textEdited, this, [this] { iReachability.start(iReachabilityDelay); });
    // Reloads the fields and refreshes enabling with a null sender, which skips the address
    // rewriting done for a user's choice.
    connect(this, &NNewAddrBook::SetProtocol, this, [this] {
        LoadDetails();
        SetProtocolFrom(nullptr);
    });
    // The filter keeps the panel's size in step with its parent from now on.
    if (parent != nullptr)
        parent->installEventFilter(new FollowParent(iView2, this));

    // Fills the fields for whatever edit may be open, then hides the panel; iDetails stays false
    // until AnimateDown(true) finishes.
    LoadDetails();
    SetProtocolFrom(nullptr);
    iView2->hide();
}

// Searches every descendant each time and returns the first with the tag, or null before the view
// is built.
QWidget* NNewAddrBook::DetailsControl(int tag) const {
    if (!iDetailsView)
        return nullptr;
    for (QWidget* child : iDetailsView->findChildren<QWidget*>())
        if (SheetPanel::Tag(child) == tag)
            return child;
    return nullptr;
}

void NNewAddrBook::LoadDetails() {
    if (!iDetailsView)
        return;
    // With no edit open every field gets an empty value: empty text, unchecked boxes, spin boxes
    // at their minimum, combos at index 0.
    const NServerNode server = EditedServer();
    for (QWidget* field : iDetailsView->findChildren<QWidget*>()) {
        const QString key = field->property(kBoundKey).toString();
        if (key.isEmpty())
            continue;
        const QVariant shown = Transformed(field, server.isNull() ? QVariant() : server.value(key));
        // Blocking signals keeps setting a control from emitting its change signals while the
        // values are loaded.
        const QSignalBlocker quiet(field);
        if (auto* line = qobject_cast<QLineEdit*>(field))
            line->setText(shown.toString());
        else if (auto* check = qobject_cast<QCheckBox*>(field))
            check->setChecked(shown.toBool());
        else if (auto* spin = qobject_cast<QSpinBox*>(field))
            spin->setValue(shown.toInt());
        else if (auto* combo = qobject_cast<QComboBox*>(field))
            combo->setCurrentIndex(std::max(0, combo->findData(shown.toLongLong())));
    }
}

void NNewAddrBook::AnimateDown(bool down) {
    if (!iView2)
        return;
    // Each call takes a new generation; a call that waited through its slide compares it
    // afterwards to learn whether a newer call has taken over.
    const quint64 generation = ++iSlideGeneration;
    // The panel covers the main view, or else its parent; above is the same rectangle moved up by
    // its own height, for example 600×400 at y 0 becomes y -400.
    const QRect frame =
        iView1 ? iView1->rect() : (iView2->parentWidget() ? iView2->parentWidget()->rect() : QRect());
    const QRect above = frame.translated(0, -frame.height());
    QRect end = frame;
    if (down) {
        // Ends an edit still open in a list, so the details show what the store holds.
        if (QWidget* focused = iView2->window()->focusWidget())
            focused->clearFocus();
        // The edit is opened before the fields are loaded, so EditedServer reads through the edit
        // copy; BeginEdit keeps an edit that is already open.
        BeginEdit();
        // Placed above the frame before it is shown, so it enters from the top instead of flashing
        // in place.
        iView2->setGeometry(above);
        iView2->show();
        iView2->raise();
        LoadDetails();
        SetProtocolFrom(nullptr);
        if (iTabView)
            iTabView->setCurrentIndex(0);
    } else {
        end = above;
        // The lists are shown again before the slide up, so they appear as the panel leaves.
        if (iSplitView)
            iSplitView->show();
        // A reachability check still pending for a typed address is dropped once the panel goes.
        iReachability.stop();
    }
    const std::chrono::milliseconds duration =
        iFavoritesOnly ? std::chrono::milliseconds(0) : (down ? iSlideDownTime : iSlideUpTime);
    // The slide runs in a nested event loop, so this call returns only once the animation has
    // stopped.
    if (duration.count() > 0 && iView2->isVisible()) {
        QPropertyAnimation slide(iView2, "geometry");
        slide.setDuration(int(duration.count()));
        slide.setStartValue(iView2->geometry());
        slide.setEndValue(end);
        QEventLoop wait;
        // A slide begun meanwhile (the edit ended, the address book closed) stops this one unfinished, as
        // does the view going: the wait ends on any stop, and the later slide has placed the view.
        connect(&slide, &QAbstractAnimation::stateChanged, &wait, [&wait](QAbstractAnimation::State now) {
            if (now == QAbstractAnimation::Stopped)
                wait.quit();
        });
        slide.start();
        wait.exec();
        // A newer call or the panel's deletion ends the wait early; the newer call then owns the
        // geometry and state, so this one leaves both alone.
        if (generation != iSlideGeneration || !iView2)
            return;
    }
    // Also the only move when there is no slide.
    iView2->setGeometry(end);
    if (down) {
        // The lists are hidden only once the panel fully covers them.
        if (iSplitView)
            iSplitView->hide();
        emit TestReachability();
    } else {
        iView2->hide();
        // Repaints every server row, from 0 to rows-1, since the edit copy the list was showing no
        // longer exists.
        if (const int rows = iServerController.rowCount(); rows > 0)
            emit iServerController.dataChanged(iServerController.index(0), iServerController.index(rows - 1));
    }
    // Set last, so FollowParent resizes the panel only once it is fully down.
    iDetails = down;
}

void NNewAddrBook::BeginEdit() {
    // Only one edit copy exists at a time; a second call keeps the first.
    if (iEdit)
        return;
    iEdit = std::make_unique<NABEditCopy>(ManagedObjectContext());
    // The list shows the server as it is being edited, a new one too.
    iServerController.setEdits(iEdit.get());
}

// Returns the stored ID of a server added in this edit, or an empty ID when nothing was added or
// the commit gave no new ID for it.
CDObjectID NNewAddrBook::CommitEdit() {
    if (!iEdit)
        return {};
    const std::map<qint64, CDObjectID> stored = iEdit->commit();
    // commit maps edit-copy objects to their stored IDs; iEditedNew is read here because
    // DiscardEdit below clears it.
    const CDObjectID made = iEditedNew.isNull() ? CDObjectID() : NABEditCopy::Stored(stored, iEditedNew);
    const bool madeStored = made != iEditedNew;
    DiscardEdit();
    return madeStored ? made : CDObjectID();
}

void NNewAddrBook::DiscardEdit() {
    // The controller lets go of the edit before it is destroyed, so it never reads a freed copy.
    iServerController.setEdits(nullptr);
    iEdit.reset();
    iEditedNew = {};
}

NServerNode NNewAddrBook::EditedServer() const {
    // Without an edit there is no server to show or change; callers treat the null node as "do
    // nothing".
    if (!iEdit)
        return {};
    // A server added in this edit is the edited one whatever the selection is.
    if (!iEditedNew.isNull())
        return NServerNode(iEdit->context(), iEditedNew, iEdit.get());
    const auto first = iServerController.firstSelectedObject();
    const auto* id = first ? std::get_if<CDObjectID>(&*first) : nullptr;
    // Otherwise the first selected server, seen through the edit copy; a selected row that is not
    // an object ID gives a null node.
    return id != nullptr ? NServerNode(iEdit->context(), *id, iEdit.get()) : NServerNode();
}

void NNewAddrBook::AcceptChanges() {
    // Read before CommitEdit, which clears iEditedNew.
    const bool adding = !iEditedNew.isNull();
    const CDObjectID made = CommitEdit();
    // A failed save is reported, and the panel still goes up.
    if (const auto error = QuickSave())
        PresentError(*error);
    AnimateDown(false);
    // The new server's row stood for the edit's copy of it: the stored one takes its sorted place. An
    // edited name may move a server too.
    iServerController.fetch();
    if (adding) {
        // The row can be -1 if the stored server is not in the list; ScrollTo ignores that.
        const int row = RowOf(iServerController, made);
        iServerController.setSelectionIndexes({row});
        ScrollTo(iABServers, iServerController, row);
    }
    // The dot tells of the server as it is now stored, not of the empty address it was opened with.
    emit TestReachability();
}

void NNewAddrBook::EditServer(int tag) {
    // 0 and 1 open the editor, 2 accepts, 3 cancels; other tags do nothing.
    switch (tag) {
    case 0:
    case 1:
        AnimateDown(true);
        if (iBookmarkName) {
            // Brings the window forward and puts the cursor in the name field.
            iBookmarkName->window()->activateWindow();
            iBookmarkName->setFocus();
        }
        break;
    case 2:
        AcceptChanges();
        // In favourites-only mode the address book closes once the edit is done.
        if (iFavoritesOnly && iCloseAddressBook)
            iCloseAddressBook();
        break;
    case 3:
        // Only what this edit changed goes; other unsaved changes of the shared context (quick connect's
        // sheet, a drag in the lists) are not this edit's to drop.
        DiscardEdit();
        // Both lists are fetched again so they show the stored state, not the discarded copy.
        iServerController.fetch();
        iPathController.fetch();
        if (iFavoritesOnly && iCloseAddressBook)
            iCloseAddressBook();
        else
            AnimateDown(false);
        break;
    default:
        break;
    }
}

// ---- Adding ----

void NNewAddrBook::NewServer() {
    // A new server needs exactly one selected group, and canAddServer must allow it.
    const NGroupNode group = singleSelectedGroup();
    // Only groups that hold stored servers take a new one.
    if (group.isNull() || !canAddServer())
        return;
    // The new server is the edit's own until OK stores it, so Cancel leaves nothing behind, and no other
    // save (quick connect's, the quit's) stores it half made; the list shows it through the edit meanwhile.
    DiscardEdit();
    BeginEdit();
    // Inserted through the edit copy, so it exists only there until OK commits it.
    NServerNode server = NServerNode::Insert(NGroupNode(group.context(), group.objectID(), iEdit.get()));
    // If the insert fails, the empty edit is dropped again.
    if (server.isNull()) {
        DiscardEdit();
        return;
    }
    server.setName(LoadLocalized(QStringLiteral("NewServer")));
    // From here EditedServer returns this server even if the selection changes.
    iEditedNew = server.objectID();
    iServerController.fetch();
    // The list is fetched so the new row appears, then selected and scrolled to before the editor
    // opens over it.
    const int row = RowOf(iServerController, iEditedNew);
    iServerController.setSelectionIndexes({row});
    ScrollTo(iABServers, iServerController, row);
    EditServer(0);
}

void NNewAddrBook::NewGroup() {
    // The new group is saved at once and scrolled into view, but not selected.
    const NGroupNode group = NewGroupWithName(LoadLocalized(QStringLiteral("NewGroup")));
    if (group.isNull())
        return;
    if (const auto error = QuickSave())
        PresentError(*error);
    ScrollTo(iABGroups, iGroupController, RowOf(iGroupController, group.objectID()));
}

QString NNewAddrBook::NextUniqueNameFrom(const QString& name) const {
    // Without exactly one selected group the answer is a null string, which DuplicateServer takes
    // as no name.
    if (iGroupController.selectedObjects().size() != 1)
        return {};
    const auto& rows = iServerController.arrangedObjects();
    // One more candidate than there are rows is always free.
    for (size_t n = 1; n <= rows.size() + 1; ++n) {
        const QString candidate = name + QStringLiteral(".%1").arg(n);
        const bool taken = std::any_of(rows.begin(), rows.end(), [&](const NTreeChild& row) {
            return NABArrayController::RowValue(row, ab::kKeyName).toString() == candidate;
        });
        if (!taken)
            return candidate;
    }
    return {};
}

void NNewAddrBook::DuplicateServer() {
    const NGroupNode group = singleSelectedGroup();
    const auto selected = iServerController.selectedObjects();
    if (group.isNull() || selected.size() != 1)
        return;
    const auto* id = std::get_if<CDObjectID>(&selected.front());
    if (id == nullptr)
        return;
    // Read from the stored context, not an edit copy, so the duplicate copies what was last
    // stored.
    const NServerNode server(ManagedObjectContext(), *id);
    // The name is chosen before copying, so the copy does not collide with its own name.
    const QString name = NextUniqueNameFrom(server.name());
    if (name.isNull())
        return;
    // The copy goes into the selected group; after renaming it, the list is fetched, scrolled to
    // it and saved.
    NServerNode copy = server.InsertCopyWithParent(group);
    if (copy.isNull())
        return;
    copy.setName(name);
    iServerController.fetch();
    ScrollTo(iABServers, iServerController, RowOf(iServerController, copy.objectID()));
    if (const auto error = QuickSave())
        PresentError(*error);
}

void NNewAddrBook::AddPath() {
    NServerNode server = SelectedServer();
    // A new server still in the editor's copy takes shortcuts only once it is stored.
    if (server.isNull() || !server.exists())
        return;
    // The new shortcut gets a default name and is scrolled into view in the shortcut list.
    NPathNode path = NPathNode::Insert(server);
    if (path.isNull())
        return;
    path.setValue(ab::kKeyName, LoadLocalized(QStringLiteral("ABNewPathName")));
    iPathController.fetch();
    ScrollTo(iPathsTable, iPathController, RowOf(iPathController, path.objectID()));
}

bool NNewAddrBook::AddPath(const QString& path, const QString& name, const QString& type,
                           const CDObjectID& serverID) {
    // The ID must name a server; any other entity is refused with false.
    const NServerNode server(GetEntryForObjectID(serverID));
    if (server.isNull() || server.objectID().entity != ab::kServerEntity)
        return false;
    NPathNode shortcut = NPathNode::Insert(server);
    if (shortcut.isNull())
        return false;
    shortcut.setValue(ab::kKeyName, name);
    shortcut.setValue(ab::kKeyType, type);
    shortcut.setValue(ab::kKeyPath, path);
    // Returns whether the save succeeded; the shortcut list is fetched either way.
    const bool saved = !QuickSave().has_value();
    iPathController.fetch();
    return saved;
}

// ---- Removing ----

NNewAddrBook::ABList NNewAddrBook::FocusedList() const {
    // Any focus other than the group list or the shortcut table, none included, counts as the
    // server list.
    const QWidget* focus = QApplication::focusWidget();
    return focus == iABGroups ? ABList::Groups : focus == iPathsTable ? ABList::Paths : ABList::Servers;
}

bool NNewAddrBook::ValidateWindowCommand(const QString& action) {
    // Offered whatever is selected: the key must reach the list whose selection changes under it without
    // the window hearing of it; an empty selection is left alone when the command comes.
    return action == QLatin1String("DeleteItem:") || action == QLatin1String("MakeDuplicate:");
}

void NNewAddrBook::PerformWindowCommand(const QString& action) {
    // Deletion acts on the focused list, while duplication always acts on the selected server.
    if (action == QLatin1String("DeleteItem:"))
        ConfirmRemoveFrom(FocusedList());
    else if (action == QLatin1String("MakeDuplicate:"))
        DuplicateServer();
}

void NNewAddrBook::ConfirmRemoveFrom(ABList list) {
    // Any list other than Groups or Servers means the shortcut list.
    NABArrayController& controller = list == ABList::Groups    ? iGroupController
                                     : list == ABList::Servers ? iServerController
                                                               : iPathController;
    std::vector<NTreeChild> selected = controller.selectedObjects();
    // The fixed groups stay whatever is asked: the question neither names them nor comes for them alone.
    if (list == ABList::Groups) {
        CDContext* context = ManagedObjectContext();
        std::erase_if(selected, [context](const NTreeChild& row) {
            const auto* id = std::get_if<CDObjectID>(&row);
            return id == nullptr || context == nullptr || !NGroupNode(context, *id).canDelete();
        });
    }
    if (selected.empty())
        return;
    const NTreeChild& first = selected.front();
    // Names come from imported and shared address books too: shown isolated, their controls visible.
    const QString name = strings::ShownName(NABArrayController::RowValue(first, ab::kKeyName).toString());
    // A local favourite appears as an in-memory server row, not as a stored object, so it is
    // removed from the favourites array, not from the store.
    const bool favorites =
        list != ABList::Groups &&
        NABArrayController::RowValue(first, ab::kKeyProtocol).toLongLong() == ab::kProtocolLocalFavorite &&
        std::holds_alternative<std::shared_ptr<NServerNode1>>(first);
    QString message;
    QString informative;
    if (favorites) {
        message = NQuestion::FormatMessageNS(QStringLiteral("DelFavors"), name);
        informative = LoadLocalized(QStringLiteral("MsgRemove4"));
    } else {
        const bool many = selected.size() > 1;
        message =
            NQuestion::FormatMessageNS(many ? QStringLiteral("DelSrvs") : QStringLiteral("DelSrv"), name);
        // The question itself is the message; below it only what follows from the answer.
        informative = LoadLocalized(many ? QStringLiteral("MsgRemove3") : QStringLiteral("MsgRemoveEntry"));
    }
    // The alert needs a window; without either view there is none, and nothing is asked.
    QWidget* window = iView1 ? iView1->window() : (iView2 ? iView2->window() : nullptr);
    if (window == nullptr)
        return;

    // Heap-allocated because the sheet answers later; the callback deletes it.
    auto* alert = new QMessageBox(window);
    alert->setObjectName(QStringLiteral("ABRemoveAlert"));
    alert->setIcon(QMessageBox::Warning);
    alert->setText(message);
    alert->setInformativeText(informative);
    ShowPlainText(alert);
    QPushButton* remove =
        alert->addButton(LoadLocalized(QStringLiteral("MBtnDele")), QMessageBox::DestructiveRole);
    QPushButton* cancel =
        alert->addButton(LoadLocalized(QStringLiteral("BtnCancel")), QMessageBox::RejectRole);
    // The tags let the sheet machinery tell the delete and cancel buttons apart.
    SheetPanel::SetTag(remove, kSheetYes);
    SheetPanel::SetTag(cancel, kSheetNo);
    // Return means Delete and Escape means Cancel.
    alert->setDefaultButton(remove);
    alert->setEscapeButton(cancel);
    const QPointer<QMessageBox> box(alert);
    // The sheet may outlive the address book (the window stays while the application quits).
    const QPointer<NNewAddrBook> self(this);
    NSApplication::beginSheet(
        alert, window, [this, self, box, remove, &controller, selected, favorites](int) {
            // The answer is read before deleteLater, and while the alert still exists.
            const bool confirmed = box && box->clickedButton() == remove;
            if (box)
                box->deleteLater();
            if (!confirmed || !self)
                return;
            if (favorites) {
                QVariantList kept = NFavorites::GetLocalFavorArray();
                for (const NTreeChild& row : selected) {
                    const QVariantMap entry{
                        {QStringLiteral("Name"), NABArrayController::RowValue(row, ab::kKeyName)},
                        {QStringLiteral("Path"), NABArrayController::RowValue(row, ab::kKeyAddress)}};
                    // Entries match on both name and path; an entry no longer in the array is
                    // skipped without error.
                    kept.removeOne(entry);
                }
                NFavorites::SaveLocalFavors(kept);
                // Selecting the group again rebuilds the favourites list from the menu.
                const int group = iGroupController.selectionIndex();
                // Setting the group index to one below and back makes the selection change, which
                // rebuilds the list; a group index of 0 briefly passes -1.
                iGroupController.setSelectionIndexes({group - 1});
                iGroupController.setSelectionIndexes({group});
                return;
            }
            CDContext* context = ManagedObjectContext();
            for (const NTreeChild& row : selected) {
                const auto* id = std::get_if<CDObjectID>(&row);
                // Rows that are not objects, or whose object is already gone, are skipped.
                if (id == nullptr || context == nullptr || !context->exists(*id))
                    continue;
                // The fixed groups stay whatever asked for their removal.
                if (id->entity == ab::kGroupEntity && !NGroupNode(context, *id).canDelete())
                    continue;
                // Every window's toolbar item of a server goes before the server does, also of the servers a
                // removed group takes with it: an item left behind would connect to nothing.
                std::vector<CDObjectID> servers;
                if (id->entity == ab::kServerEntity)
                    servers.push_back(*id);
                else if (id->entity == ab::kGroupEntity)
                    for (const NTreeChild& child : NGroupNode(context, *id).children())
                        if (const auto* inner = std::get_if<CDObjectID>(&child);
                            inner && inner->entity == ab::kServerEntity)
                            servers.push_back(*inner);
                if (!servers.empty()) {
                    NMain* app = NMain::Shared();
                    // Every document window is visited between Start and Release; the loop ends
                    // when no more documents are enumerated.
                    app->StartWindowEnumerator();
                    while (NDocument* document = app->GetLastEnumeratedDocument())
                        if (WndController* controller = document->WC())
                            for (const CDObjectID& server : servers)
                                controller->ABServerRemoving(NTreeNode(context, server).uriRepresentation());
                    app->ReleaseWindowEnumerator();
                }
                // Deleted only after every window has been told, for each server it affects.
                context->deleteObject(*id);
            }
            // The list is fetched again and the deletions saved; a failed save is reported.
            controller.fetch();
            if (const auto error = QuickSave())
                PresentError(*error);
        });
}

// ---- The protocol and what follows from it ----

void NNewAddrBook::setILastAddress(const QString& address) {
    // Only addresses typed by the user are remembered, so leaving a service protocol can restore
    // the last real one.
    if (!services::IsServiceAddress(address))
        iLastAddress = address;
}

void NNewAddrBook::SetProtocolFrom(QObject* sender) {
    NServerNode server = EditedServer();
    if (server.isNull())
        return;
    // Read from the edited server, where the combo's Store connection has already written a new
    // choice.
    const int p = int(server.value(ab::kKeyProtocol).toLongLong());
    const auto enable = [this](std::initializer_list<int> tags, bool on) {
        for (int tag : tags)
            if (QWidget* control = DetailsControl(tag))
                control->setEnabled(on);
    };
    // Key file only for SFTP; passive mode and permissions only for FTP and FTPS; the protect-data
    // box only for FTPS.
    enable({kTagGetFilePath, kTagGetFilePathLabel}, p == kServerProtocolSftp);
    enable({kTagPassive, kTagChmod, kTagChmodVal}, IsFtpProtocol(p));
    // After enabling, the permission field follows its check box; when disabled, the field was
    // disabled in the same call above.
    if (IsFtpProtocol(p))
        SetPerm(qobject_cast<QAbstractButton*>(DetailsControl(kTagChmod)));
    enable({kTagConvertNN, kTagOsType, kTagEncoding, kTagKeepAliveVal, kTagKeepAlive}, IsPlainProtocol(p));
    if (IsPlainProtocol(p))
        SetNOOP(qobject_cast<QAbstractButton*>(DetailsControl(kTagKeepAlive)));
    enable({kTagProtectData}, p == kServerProtocolFtpTls);
    // WebDAV and iDisk take no proxy, so a checked box is cleared and the cleared state stored
    // before it is disabled.
    const bool noProxy = p == kServerProtocolWebDav || p == kServerProtocolIDisk;
    if (auto* proxy = qobject_cast<QAbstractButton*>(DetailsControl(kTagProxy))) {
        if (noProxy && proxy->isChecked()) {
            proxy->setChecked(false);
            Store(server, proxy, false);
        }
        proxy->setEnabled(!noProxy);
    }

    const bool s3 = p == kServerProtocolAmazonS3;
    if (iUserLabel)
        iUserLabel->setText(LoadLocalized(s3 ? QStringLiteral("UserS3Label") : QStringLiteral("UserLabel")));
    if (iPasswordLabel)
        iPasswordLabel->setText(
            LoadLocalized(s3 ? QStringLiteral("PasswordS3Label") : QStringLiteral("PasswordLabel")));
    if (iRemoteLabel)
        iRemoteLabel->setText(
            LoadLocalized(s3 ? QStringLiteral("BucketS3Label") : QStringLiteral("RemoteS3Label")));
    if (iProtocolCombo) {
        const QSignalBlocker quiet(iProtocolCombo);
        // Shows the stored protocol without emitting change signals; a number not in the menu
        // shows the first entry.
        iProtocolCombo->setCurrentIndex(std::max(0, iProtocolCombo->findData(p)));
    }

    // A null sender means a load or opening, not a user's choice: nothing is rewritten, and only
    // reachability is tested.
    if (sender == nullptr) {
        emit TestReachability();
        return;
    }
    // YouTube and S3 set their own web address.
    if (p == kServerProtocolYouTube)
        server.setValue(ab::kKeyHttp, services::YouTubeWebAddress());
    else if (s3)
        server.setValue(ab::kKeyHttp, services::S3WebAddress());

    const QString current = server.value(ab::kKeyAddress).toString();
    const QString service = ServiceAddressFor(p);
    // Choosing a service protocol remembers the typed host and replaces it with the service's
    // address; leaving a service for a plain protocol puts the remembered host back.
    if (!service.isNull()) {
        setILastAddress(current);
        server.setAddress(service);
    } else if (services::IsServiceAddress(current)) {
        server.setAddress(iLastAddress);
    }
    // Reloads so the fields show the rewritten values.
    LoadDetails();
    emit TestReachability();
}

void NNewAddrBook::SetNOOP(QAbstractButton* box) {
    // The interval is enabled only when its box is both checked and enabled, so a protocol that
    // disables the box also disables the interval.
    if (QWidget* interval = DetailsControl(kTagKeepAliveVal); interval && box)
        interval->setEnabled(box->isChecked() && box->isEnabled());
}

void NNewAddrBook::SetPerm(QAbstractButton* box) {
    // Same rule as SetNOOP, for the permission mode field.
    if (QWidget* mode = DetailsControl(kTagChmodVal); mode && box)
        mode->setEnabled(box->isChecked() && box->isEnabled());
}

// ---- Sheets ----

void NNewAddrBook::Anonymous(QWidget* sender) {
    QWidget* window = sender ? sender->window() : nullptr;
    if (window == nullptr)
        return;
    auto* sheet = new NAnonymous();
    sheet->InitWithNib();
    const NPrefs* prefs = NPrefs::Shared();
    // The sheet starts with the password from the preferences, or the default when there are none.
    sheet->SetPass(prefs ? prefs->AnonPass() : QString::fromLatin1(kDefaultAnonPass));
    const QPointer<NAnonymous> asked(sheet);
    const QPointer<NNewAddrBook> self(this);
    NSApplication::beginSheet(sheet->Window(), window, [this, self, asked](int code) {
        // Acts only on the yes answer, and only while both the sheet and the address book still
        // exist.
        if (code != kSheetYes || !asked || !self)
            return;
        NServerNode server = EditedServer();
        if (server.isNull())
            return;
        const QString password = asked->Pass();
        // The answer becomes the new default anonymous password even when it is empty, but an
        // empty one leaves the server unchanged.
        if (NPrefs* shared = NPrefs::Shared())
            shared->SetAnonPass(password);
        if (password.isEmpty())
            return;
        // The password is stored in the transformer's form, as the bound password field would
        // store it.
        server.setValue(ab::kKeyPassword, NPasswordTransformer().ReverseTransformedValue(password));
        server.setValue(ab::kKeyUser, kAnonymousUser);
        LoadDetails();
    });
}

void NNewAddrBook::EditProxy(QAbstractButton* box) {
    const NServerNode server = EditedServer();
    // Only checking the box opens the sheet; unchecking was already stored by the bound click.
    if (box == nullptr || !box->isChecked() || server.isNull())
        return;
    CServerInfo record;
    auto* sheet = ProxySheetFor(server, &record);
    const QPointer<NProxy> asked(sheet);
    const QPointer<NNewAddrBook> self(this);
    // The server is taken again at the answer, and a fresh record is filled from the sheet.
    NSApplication::beginSheet(sheet->Window(), box->window(), [this, self, asked](int code) {
        if (code != kSheetYes || !asked || !self)
            return;
        NServerNode server = EditedServer();
        if (server.isNull())
            return;
        CServerInfo fresh;
        StoreProxyAnswer(*asked, &fresh, server);
    });
}

NProxy* NNewAddrBook::ProxySheetFor(const NServerNode& server, CServerInfo* record) {
    // The record carries the server's current proxy and method into the sheet.
    record->proxy = server.ProxyVal().toUtf8().constData();
    record->fire = UInt16(server.value(ab::kKeyProxy).toLongLong());
    auto* sheet = new NProxy();
    sheet->InitWithNib();
    sheet->SetRecord(*record);
    return sheet;
}

void NNewAddrBook::StoreProxyAnswer(const NProxy& sheet, CServerInfo* record, NServerNode server) {
    record->SetProxyParts(sheet.iSHost.toUtf8().constData(), sheet.iSUser.toUtf8().constData(),
                          sheet.iSPass.toUtf8().constData());
    // Only the low byte of the method is kept: 0x0103 becomes 0x03.
    record->fire = UInt16(sheet.iIMethod & 0xFF);
    // A record without proxy text stores an empty proxy value.
    server.SetProxyVal(QString::fromUtf8(record->proxy.Text() ? record->proxy.Text() : ""));
    server.setValue(ab::kKeyProxy, qint64(record->fire));
}

QString NNewAddrBook::ServiceAddressFor(int protocol) {
    switch (protocol) {
    case kServerProtocolIDisk:
        return services::StorageAddress();
    case kServerProtocolAmazonS3:
        return services::S3Address();
    case kServerProtocolYouTube:
        return services::YouTubeDataAddress();
    default:
        // A null string means the protocol has no fixed address; SetProtocolFrom tests for null.
        return QString();
    }
}

void NNewAddrBook::ShowPassword() {
    const NServerNode server = EditedServer();
    // The password is shown only when an authorization check is set and it answers true.
    if (server.isNull() || !IsUserAuthorized || !IsUserAuthorized())
        return;
    QMessageBox alert(iView2 ? iView2->window() : nullptr);
    alert.setObjectName(QStringLiteral("ABPasswordAlert"));
    alert.setIcon(QMessageBox::Information);
    alert.setText(NQuestion::FormatMessageNS(QStringLiteral("Password"), server.Password()));
    alert.setInformativeText(QStringLiteral("%1@%2").arg(server.value(ab::kKeyUser).toString(),
                                                         server.value(ab::kKeyAddress).toString()));
    ShowPlainText(&alert);
    alert.addButton(LoadLocalized(QStringLiteral("BtnOK")), QMessageBox::AcceptRole);
    // Runs modally over the window and returns once it is dismissed.
    NSApplication::runModalForWindow(&alert);
}

void NNewAddrBook::GetLocal(QWidget* sender) {
    NServerNode server = EditedServer();
    QWidget* window = sender ? sender->window() : nullptr;
    if (server.isNull() || window == nullptr)
        return;
    auto* panel = new QFileDialog(window);
    panel->setObjectName(QStringLiteral("ABLocalFolderPanel"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // The dialog starts in the server's current local folder.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setDirectory(server.value(ab::kKeyLFolder).toString());
    const QPointer<QFileDialog> asked(panel);
    const QPointer<NNewAddrBook> self(this);
    // The server is taken again at the answer: the edit it belonged to may have ended meanwhile.
    NSApplication::beginSheet(panel, window, [this, self, asked, id = server.objectID()](int code) {
        if (!asked)
            return;
        // deleteLater waits until control returns to the event loop, so the selection can still be
        // read below.
        asked->deleteLater();
        const QStringList chosen = asked->selectedFiles();
        if (code != QDialog::Accepted || chosen.isEmpty() || !self)
            return;
        NServerNode server = EditedServer();
        if (server.objectID() != id || !server.exists())
            return;
        // The first chosen folder is stored and the fields reloaded to show it.
        server.setValue(ab::kKeyLFolder, chosen.first());
        LoadDetails();
    });
}
