#include "addressbook/NQuickConn.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NGroupNode.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/NServerNode.h"
#include "document/NDocument.h"
#include "document/SheetContext.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NProxy.h"
#include "foundation/util/ConnectionURL.h"
#include "foundation/util/NPasswordTransformer.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/ServiceAddresses.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

std::chrono::milliseconds NQuickConn::sInitDelay{100};

namespace {

const QString kQuickSelectionKey = QStringLiteral("QuickSelection");
const QString kFtpServiceType = QStringLiteral("_ftp._tcp.");
const QString kRemovedSpec = QStringLiteral("rmv_addr");
constexpr int kProtocolIconSize = 18;
constexpr int kRdvIconSize = 16;
constexpr int kImageSize = 32;
constexpr uint32_t kFtpFileType = 0x66747073; // 'ftps'

// Sheets of this kind now up over some window: the shell's menu item waits until none is.
int gOpenSheets = 0;
// The last one opened over a document.
QPointer<NQuickConn> gOpenSheet;

// A host (with or without ":port") typed with a slash after it, as in a browser's address bar: the slash is
// no part of the host and the connection would fail on it. A URL and an address naming a folder after the
// host stay as typed.
QString HostWithoutTrailingSlash(const QString& address) {
    QString host = address.trimmed();
    if (!host.endsWith(QLatin1Char('/')) || host.contains(QLatin1String("://")))
        return address;
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host.isEmpty() || host.contains(QLatin1Char('/')) ? address : host;
}

// An address typed with its password ("ftp://bob:secret@host"): the store keeps a password scrambled in the
// entry's own field, never readable inside the address. The one typed in the field, if any, stays.
void MovePasswordOutOfAddress(NServerNode& server) {
    std::string password;
    const std::string address = server.value(ab::kKeyAddress).toString().toStdString();
    const std::string bare = AddressWithoutPassword(address, &password);
    if (bare == address)
        return;
    if (server.Password().isEmpty())
        server.SetPass(QString::fromStdString(password));
    server.setAddress(QString::fromStdString(bare));
}

void SetOpenSheets(int change) {
    gOpenSheets = std::max(0, gOpenSheets + change);
    if (NMain* main = NMain::Shared())
        main->iQuickConnOpen = gOpenSheets > 0;
}

bool IsServiceProtocol(int p) {
    return p == kServerProtocolIDisk || p == kServerProtocolAmazonS3 || p == kServerProtocolYouTube;
}

template <class W> W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* KeyedLabel(const char* key, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setProperty("textKey", QString::fromLatin1(key));
    return label;
}

// The dialog takes Return for its default button only without modifiers; Ctrl+Return is OK in a new tab.
class ControlReturnPresses : public QObject {
public:
    ControlReturnPresses(QAbstractButton* button, QObject* parent) : QObject(parent), iButton(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && iButton && iButton->isEnabled()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & Qt::ControlModifier)) {
                iButton->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QAbstractButton> iButton;
};

class QuickConnectLink : public NQuickConnectLink {
public:
    void QuickConnect(NDocument* document, const QString& address) override {
        NQuickConn::Open(document, address);
    }
};

} // namespace

void NQuickView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, QColor::fromRgbF(0.9447f, 0.9447f, 0.9447f));
    gradient.setColorAt(1, QColor::fromRgbF(0.7471f, 0.7471f, 0.7471f));
    painter.fillRect(rect(), gradient);
    QWidget::paintEvent(event);
}

NQuickConn::NQuickConn() {
    NNewAddrBook* book = SharedAddressBook();
    iEdits = std::make_unique<NABEditCopy>(book != nullptr ? book->ManagedObjectContext() : nullptr);
    iServerController.setEdits(iEdits.get());
    iServerController.setSortDescriptors([] { return std::vector<NSortDescriptor>{{ab::kKeyDate, true}}; });
    iServerController.setContent([this] {
        const NGroupNode group = QuickConnectGroup();
        return group.isNull() ? std::vector<NTreeChild>{} : group.children();
    });
    QObject::connect(&iServerController, &NABArrayController::selectionDidChange, this,
                     [this] { SelectionChanged(); });
}

NQuickConn::~NQuickConn() {
    StopRdv();
    // Gone unanswered with its window: what it added or changed goes with its edit copy, as by Cancel.
    if (iCountedOpen)
        SetOpenSheets(-1);
}

QString NQuickConn::ProtocolLongName(int protocol) {
    switch (protocol) {
    case kServerProtocolFtp:
    case kServerProtocolSftp:
    case kServerProtocolFtpTls:
    case kServerProtocolWebDav:
    case kServerProtocolIDisk:
    case kServerProtocolAmazonS3:
    case kServerProtocolYouTube:
        return LoadLocalized(QStringLiteral("QCProtocolName%1").arg(protocol));
    default:
        return QString("");
    }
}

void NQuickConn::InitWithNib() {
    NSheet::InitWithNib();
    iWindow->setObjectName(QStringLiteral("QuickConnSheet"));
    auto* outer = new QVBoxLayout(iWindow);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* view = Named(new NQuickView(iWindow), "NQuickView");
    outer->addWidget(view);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(20, 16, 20, 16);

    auto* head = new QHBoxLayout();
    iImage = Named(new QLabel(view), "iImage");
    iImage->setFixedSize(kImageSize, kImageSize);
    head->addWidget(iImage);
    auto* titles = new QVBoxLayout();
    auto* title = Named(KeyedLabel("QCTitle", view), "QCTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titles->addWidget(title);
    iProtocolName = Named(new QLabel(view), "iProtocolName");
    titles->addWidget(iProtocolName);
    head->addLayout(titles, 1);
    iRdv = Named(new QComboBox(view), "iRdv");
    iRdv->setToolTip(LoadLocalized(QStringLiteral("QCBonjourTip")));
    // A small button: the hosts' names show in its list, which is as wide as they need.
    iRdv->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    iRdv->setMinimumContentsLength(1);
    head->addWidget(iRdv, 0, Qt::AlignTop);
    column->addLayout(head);

    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    iProtocolCombo = Named(new QComboBox(view), "iProtocolCombo");
    for (const ab::ProtocolItem& item : ab::kProtocolItems)
        iProtocolCombo->addItem(LoadLocalized(QString::fromLatin1(item.textKey)), item.protocol);
    form->addRow(KeyedLabel("ABProtocol", view), iProtocolCombo);
    auto* hostRow = new QHBoxLayout();
    iHost = Named(new QComboBox(view), "iHost");
    iHost->setEditable(true);
    iHost->setInsertPolicy(QComboBox::NoInsert);
    // The field edits the selected server's address as typed: completing from the items (that same
    // address among them) would show text the server never gets and eat what is typed mid-address.
    iHost->setCompleter(nullptr);
    iHost->setMinimumWidth(260);
    iHost->lineEdit()->setPlaceholderText(LoadLocalized(QStringLiteral("QCAddressHint")));
    iHost->setToolTip(LoadLocalized(QStringLiteral("QCAddressTip")));
    hostRow->addWidget(iHost, 1);
    iNewServer = Named(new QPushButton(QStringLiteral("+"), view), "iNewServer");
    iNewServer->setToolTip(LoadLocalized(QStringLiteral("QCNewServerTip")));
    iNewServer->setAutoDefault(false);
    // Out of the Tab chain: Tab from the address goes on to the user, not to a button typing cannot reach.
    iNewServer->setFocusPolicy(Qt::NoFocus);
    iNewServer->setFixedWidth(iNewServer->sizeHint().height() + 8);
    hostRow->addWidget(iNewServer);
    form->addRow(KeyedLabel("ABAddress", view), hostRow);
    iUserLabel = Named(KeyedLabel("UserLabel", view), "iUserLabel");
    iUser = Named(new QLineEdit(view), "iUser");
    form->addRow(iUserLabel, iUser);
    iPasswordLabel = Named(KeyedLabel("PasswordLabel", view), "iPasswordLabel");
    iPassword = Named(new QLineEdit(view), "iPassword");
    iPassword->setEchoMode(QLineEdit::Password);
    form->addRow(iPasswordLabel, iPassword);
    iRemoteLabel = Named(KeyedLabel("RemoteS3Label", view), "iRemoteLabel");
    iRemote = Named(new QLineEdit(view), "iRemote");
    form->addRow(iRemoteLabel, iRemote);
    auto* boxes = new QHBoxLayout();
    iPassive = Named(new QCheckBox(view), "iPassive");
    iPassive->setProperty("textKey", QStringLiteral("ABPassive"));
    boxes->addWidget(iPassive);
    iProxy = Named(new QCheckBox(view), "iProxy");
    iProxy->setProperty("textKey", QStringLiteral("ABUseProxy"));
    boxes->addWidget(iProxy);
    boxes->addStretch();
    form->addRow(QString(), boxes);
    column->addLayout(form);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = Named(new QPushButton(view), "iCancelBt");
    cancel->setProperty("textKey", QStringLiteral("BtnCancel"));
    SheetPanel::SetTag(cancel, kSheetNo);
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    auto* ok = Named(new QPushButton(view), "iOKBt");
    ok->setProperty("textKey", QStringLiteral("BtnConnect"));
    SheetPanel::SetTag(ok, kSheetYes);
    ok->setDefault(true);
    buttons->addWidget(ok);
    iWindow->installEventFilter(new ControlReturnPresses(ok, iWindow));
    column->addLayout(buttons);
    // Top to bottom, the order the fields are filled in.
    const QList<QWidget*> order{iProtocolCombo, iHost,  iUser,  iPassword, iRemote,
                                iPassive,       iProxy, cancel, ok};
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    AttachPanel();

    QIcon rdv = NamedImages::ImageNamed(QStringLiteral("rdv1"));
    if (rdv.isNull())
        rdv = NNewAddrBook::IconForGroup(ab::kGroupBonjour);
    iRdv->addItem(rdv.pixmap(kRdvIconSize, kRdvIconSize), QStringLiteral(" "));
    iRdv->setCurrentIndex(0);
    QObject::connect(iRdv, &QComboBox::activated, this, [this](int index) {
        if (index <= 0)
            return;
        const QString title = iRdv->itemText(index);
        const QSignalBlocker quiet(iRdv);
        iRdv->setCurrentIndex(0);
        RdvChoosen(title);
    });
    StartRdv();

    iServerInfo = std::make_unique<CServerInfo>();
    iOK = false;
    iLastAddress = QString("");

    QObject::connect(iHost, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && size_t(index) < iServerController.arrangedObjects().size())
            iServerController.setSelectionIndexes({index});
    });
    QObject::connect(iHost->lineEdit(), &QLineEdit::textEdited, this,
                     [this](const QString& text) { StoreAddress(text); });
    QObject::connect(iUser, &QLineEdit::textEdited, this,
                     [this](const QString& text) { StoreField(ab::kKeyUser, text); });
    QObject::connect(iPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
        StoreField(ab::kKeyPassword, NPasswordTransformer().ReverseTransformedValue(text));
    });
    QObject::connect(iRemote, &QLineEdit::textEdited, this,
                     [this](const QString& text) { StoreField(ab::kKeyRFolder, text); });
    QObject::connect(iPassive, &QAbstractButton::clicked, this,
                     [this](bool on) { StoreField(ab::kKeyPassive, on); });
    QObject::connect(iProxy, &QAbstractButton::clicked, this, [this](bool on) {
        StoreField(ab::kKeyProxySet, on);
        SetProxy();
    });
    QObject::connect(iProtocolCombo, &QComboBox::activated, this, [this](int index) {
        StoreField(ab::kKeyProtocol, iProtocolCombo->itemData(index));
        ProtocolSet();
    });
    QObject::connect(iNewServer, &QAbstractButton::clicked, this, [this] { NewServer(); });

    iServerController.fetch();
    ReloadHosts();
    LoadFields();
    QTimer::singleShot(sInitDelay, this, [this] { InitControllers(); });
}

void NQuickConn::InitControllers() {
    // Selecting a server may rewrite its address (a service's host); after the sheet ended its edit copy is
    // written or dropped, and a later rewrite would be left in it for nobody.
    if (iEnded)
        return;
    const int count = int(iServerController.arrangedObjects().size());
    // The first time there is nothing to choose from: a new entry stands ready for the address.
    if (count == 0)
        NewServer();
    if (count > 0 && iServerController.selectionIndex() < 0)
        iServerController.setSelectionIndexes({0});
    const qint64 last = UserDefaults::Standard().IntegerForKey(kQuickSelectionKey);
    if (last >= 0 && last < count)
        iServerController.setSelectionIndexes({int(last)});
    for (int i = 0; i < iProtocolCombo->count(); ++i)
        iProtocolCombo->setItemIcon(i, NNewAddrBook::IconForProtocol(iProtocolCombo->itemData(i).toInt())
                                           .pixmap(kProtocolIconSize, kProtocolIconSize));
    iHost->setFocus();
}

NServerNode NQuickConn::SelectedServer() const {
    const auto row = iServerController.firstSelectedObject();
    const auto* id = row ? std::get_if<CDObjectID>(&*row) : nullptr;
    return id != nullptr ? NServerNode(iEdits->context(), *id, iEdits.get()) : NServerNode();
}

NGroupNode NQuickConn::QuickConnectGroup() const {
    NNewAddrBook* book = SharedAddressBook();
    const NTreeNode group =
        book != nullptr ? book->GetEntryFromTable(ab::kGroupEntity, ab::kGroupQuickConnect) : NTreeNode();
    return group.isNull() ? NGroupNode() : NGroupNode(group.context(), group.objectID(), iEdits.get());
}

void NQuickConn::SelectionChanged() {
    iLastAddress = QString("");
    ReloadHosts();
    LoadFields();
    ProtocolSet();
}

void NQuickConn::ReloadHosts() {
    const QSignalBlocker quiet(iHost);
    iHost->clear();
    for (const NTreeChild& row : iServerController.arrangedObjects())
        iHost->addItem(NABArrayController::RowValue(row, ab::kKeyAddress, iEdits.get()).toString());
    const int selected = iServerController.selectionIndex();
    iHost->setCurrentIndex(selected);
    if (selected < 0)
        iHost->setEditText(QString());
}

void NQuickConn::LoadFields() {
    const NServerNode server = SelectedServer();
    const bool any = !server.isNull();
    for (QWidget* field : std::initializer_list<QWidget*>{iHost, iUser, iPassword, iRemote, iProtocolCombo})
        field->setEnabled(any);
    iUser->setText(any ? server.value(ab::kKeyUser).toString() : QString());
    iPassword->setText(
        any ? NPasswordTransformer().TransformedValue(server.value(ab::kKeyPassword)).toString() : QString());
    iRemote->setText(any ? server.value(ab::kKeyRFolder).toString() : QString());
    const QSignalBlocker quietPassive(iPassive);
    iPassive->setChecked(any && server.value(ab::kKeyPassive).toBool());
    const QSignalBlocker quietProxy(iProxy);
    iProxy->setChecked(any && server.value(ab::kKeyProxySet).toBool());
    const QSignalBlocker quietProtocol(iProtocolCombo);
    const int p = any ? int(server.value(ab::kKeyProtocol).toLongLong()) : kServerProtocolFtp;
    iProtocolCombo->setCurrentIndex(std::max(0, iProtocolCombo->findData(p)));
    if (any) {
        const QSignalBlocker quietHost(iHost);
        iHost->setEditText(server.value(ab::kKeyAddress).toString());
    }
}

void NQuickConn::StoreField(const QString& key, const QVariant& value) {
    NServerNode server = SelectedServer();
    if (!server.isNull())
        server.setValue(key, value);
}

void NQuickConn::StoreAddress(const QString& address) {
    NServerNode server = SelectedServer();
    if (server.isNull())
        return;
    server.setAddress(address);
    const int selected = iServerController.selectionIndex();
    if (selected >= 0 && selected < iHost->count()) {
        // Renaming the shown item resets the field, which would throw the typing cursor to the end.
        QLineEdit* edit = iHost->lineEdit();
        const int cursor = edit->text() == address ? edit->cursorPosition() : -1;
        const QSignalBlocker quiet(iHost);
        iHost->setItemText(selected, address);
        iHost->setEditText(address);
        if (cursor >= 0)
            edit->setCursorPosition(cursor);
    }
}

void NQuickConn::setILastAddress(const QString& address) {
    if (!services::IsServiceAddress(address))
        iLastAddress = address;
}

void NQuickConn::ProtocolSet() {
    NServerNode server = SelectedServer();
    if (server.isNull()) {
        iProtocolName->setText(QString());
        iImage->clear();
        return;
    }
    const int p = int(server.value(ab::kKeyProtocol).toLongLong());
    iProtocolName->setText(ProtocolLongName(p));
    iPassive->setEnabled(p == kServerProtocolFtp || p == kServerProtocolFtpTls);
    iProxy->setEnabled(p != kServerProtocolWebDav && !IsServiceProtocol(p));

    const QString service = NNewAddrBook::ServiceAddressFor(p);
    const QString current = server.value(ab::kKeyAddress).toString();
    if (!service.isNull()) {
        setILastAddress(current);
        StoreAddress(service);
        iUser->setFocus();
    } else if (services::IsServiceAddress(current) && !iLastAddress.isEmpty()) {
        // Only an address the user typed comes back; an entry opened with a service's address keeps it.
        StoreAddress(iLastAddress);
    }
    const bool s3 = p == kServerProtocolAmazonS3;
    // The S3 login is an access key pair: named as the server editor names it, so no one types a user name.
    iUserLabel->setText(LoadLocalized(s3 ? QStringLiteral("UserS3Label") : QStringLiteral("UserLabel")));
    iPasswordLabel->setText(
        LoadLocalized(s3 ? QStringLiteral("PasswordS3Label") : QStringLiteral("PasswordLabel")));
    iRemoteLabel->setText(
        LoadLocalized(s3 ? QStringLiteral("BucketS3Label") : QStringLiteral("RemoteS3Label")));
    iImage->setPixmap(NNewAddrBook::IconForProtocol(p).pixmap(kImageSize, kImageSize));
}

void NQuickConn::SetAddr(const QString& address) {
    if (address.isNull() || iEnded)
        return;
    NewServer(address);
    iProtocolCombo->setCurrentIndex(0);
    StoreField(ab::kKeyProtocol, iProtocolCombo->itemData(0));
    ProtocolSet();
    iUser->setFocus();
}

bool NQuickConn::IsBlankNew(const NServerNode& server) const {
    return !server.isNull() && iEdits->isNew(server.objectID()) &&
           server.value(ab::kKeyAddress).toString().trimmed().isEmpty();
}

NServerNode NQuickConn::InsertServer(const QString& address) {
    const NGroupNode group = QuickConnectGroup();
    if (group.isNull())
        return NServerNode();
    NServerNode server = NServerNode::Insert(group);
    if (server.isNull())
        return server;
    server.setValue(ab::kKeyName, QString(""));
    // The host box lists the group by date: the new entry comes last.
    server.setValue(ab::kKeyDate, QDateTime::currentDateTimeUtc());
    if (!address.isNull())
        server.setAddress(address);
    return server;
}

NServerNode NQuickConn::ServerFromFields() {
    NServerNode server = InsertServer(QString());
    if (server.isNull())
        return server;
    server.setValue(ab::kKeyProtocol, iProtocolCombo->currentData());
    server.setAddress(iHost->currentText());
    server.setValue(ab::kKeyUser, iUser->text());
    server.setValue(ab::kKeyPassword, NPasswordTransformer().ReverseTransformedValue(iPassword->text()));
    server.setValue(ab::kKeyRFolder, iRemote->text());
    server.setValue(ab::kKeyPassive, iPassive->isChecked());
    server.setValue(ab::kKeyProxySet, iProxy->isChecked());
    return server;
}

void NQuickConn::NewServer(const QString& address) {
    // An entry made after the sheet ended would go nowhere.
    if (iEnded)
        return;
    // The entry standing ready, nothing typed into it yet, takes the address instead of a second one.
    if (NServerNode ready = SelectedServer(); !ready.isNull() && IsBlankNew(ready)) {
        if (!address.isNull()) {
            ready.setAddress(address);
            ReloadHosts();
            LoadFields();
        }
        iHost->setFocus();
        return;
    }
    const NServerNode server = InsertServer(address);
    if (server.isNull())
        return;
    iServerController.fetch();
    const auto& rows = iServerController.arrangedObjects();
    for (size_t i = 0; i < rows.size(); ++i)
        if (const auto* id = std::get_if<CDObjectID>(&rows[i]); id && *id == server.objectID())
            iServerController.setSelectionIndexes({int(i)});
    iHost->setFocus();
}

void NQuickConn::ButtonPressed(QAbstractButton* sender) {
    // A second press while the first is being answered would end the sheet twice.
    if (iEnded)
        return;
    iEnded = true;
    iOK = SheetPanel::Tag(sender) == kSheetYes;
    iNewTab = iOK && (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
    NNewAddrBook* book = SharedAddressBook();
    if (iOK) {
        NServerNode server = SelectedServer();
        // Removed in the address book while the sheet was up: the edits typed since went nowhere. What the
        // sheet shows becomes a new entry, as one made with "+" would; the removed one stays removed.
        if (!server.isNull() && !iEdits->exists(server.objectID()))
            server = ServerFromFields();
        if (!server.isNull()) {
            const QString address = server.value(ab::kKeyAddress).toString();
            if (const QString host = HostWithoutTrailingSlash(address); host != address)
                server.setAddress(host);
            MovePasswordOutOfAddress(server);
        }
        // Entries opened for typing and left without an address are not kept.
        if (const NGroupNode group = QuickConnectGroup(); !group.isNull())
            for (const CDObjectID& made : iEdits->newMembers(group.objectID(), ab::kKeyParent))
                if (IsBlankNew(NServerNode(iEdits->context(), made, iEdits.get()))) {
                    if (!server.isNull() && server.objectID() == made)
                        server = NServerNode();
                    iEdits->forgetNew(made);
                }
        // Only this sheet's edits go into the shared context and are saved; an open editor keeps its own.
        const std::map<qint64, CDObjectID> stored = iEdits->commit();
        if (book != nullptr) {
            // The user is told when the entry could not be kept; the connection is made all the same.
            if (const auto error = book->QuickSave())
                NNewAddrBook::PresentError(*error);
            if (!server.isNull())
                *iServerInfo = book->CServerInfoOfOryginal(
                    NServerNode(iEdits->context(), NABEditCopy::Stored(stored, server.objectID())));
        }
        UserDefaults::Standard().SetObject(kQuickSelectionKey, iServerController.selectionIndex());
    } else {
        iEdits->discard();
    }
    NSheet::ButtonPressed(sender);
}

void NQuickConn::SetProxy() {
    if (!iProxy->isChecked() || !iServerInfo)
        return;
    const NServerNode server = SelectedServer();
    if (server.isNull())
        return;
    auto* sheet = NNewAddrBook::ProxySheetFor(server, iServerInfo.get());
    const QPointer<NProxy> asked(sheet);
    const QPointer<NQuickConn> self(this);
    NSApplication::beginSheet(sheet->Window(), iWindow, [this, self, asked](int code) {
        if (code != kSheetYes || !asked || !self)
            return;
        NServerNode server = SelectedServer();
        if (!server.isNull())
            NNewAddrBook::StoreProxyAnswer(*asked, iServerInfo.get(), server);
    });
}

// ---- Bonjour ----

void NQuickConn::StartRdv() {
    if (iBonjour)
        return;
    iBonjour = std::make_unique<NBonjour>();
    iBonjour->SetDelegate(this);
    iBonjour->SearchForServicesOfType(kFtpServiceType, nullptr);
}

void NQuickConn::StopRdv() {
    if (iBonjour)
        iBonjour->Terminate();
    iBonjour.reset();
}

void NQuickConn::AddFoundHost(const QVariantMap& host, void*) {
    if (iRdv == nullptr)
        return;
    const QString name = host.value(QStringLiteral("name")).toString();
    if (host.value(QStringLiteral("spec")).toString() == kRemovedSpec) {
        const int index = iRdv->findData(name);
        if (index > 0)
            iRdv->removeItem(index);
        return;
    }
    const QString title = QStringLiteral("%1@%2").arg(name, host.value(QStringLiteral("addr")).toString());
    iRdv->addItem(NSWorkspace::iconForFileType(kFtpFileType).pixmap(kRdvIconSize, kRdvIconSize), title, name);
    iRdv->view()->setMinimumWidth(iRdv->view()->sizeHintForColumn(0) + kRdvIconSize);
}

void NQuickConn::RdvChoosen(const QString& title) {
    const int at = title.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return;
    SetAddr(title.mid(at + 1));
}

// ---- Opening over a document ----

void NQuickConn::Open(NDocument* document, const QString& address) {
    QWidget* window = document && document->WC() ? document->WC()->Window() : nullptr;
    if (window == nullptr)
        return;
    // One sheet at a time: a second one, over any window, would add to the same group unaware of the first
    // one's new entries. The one that is up takes the address instead.
    if (NQuickConn* open = gOpenSheet.data(); open != nullptr && !open->iEnded) {
        if (!address.isNull())
            open->SetAddr(address);
        NSApplication::BringToFront(open->Window()->parentWidget());
        return;
    }
    // An address book over a pane of this window would hide the pane the connection goes to. One shown in
    // another window stays as it is: closing it would end and store an edit the user has not confirmed.
    if (NAddrBookLink* book = NAddrBookLink::Shared(); book != nullptr && book->OpenState() == 1) {
        const NBrowserView* covered = book->CoveredView();
        if (covered == nullptr || covered->iView == nullptr || covered->iView->window() == window)
            book->Close();
    }
    auto* sheet = new NQuickConn();
    sheet->InitWithNib();
    if (!address.isNull())
        QTimer::singleShot(sInitDelay, sheet, [sheet, address] { sheet->SetAddr(address); });
    sheet->iCountedOpen = true;
    SetOpenSheets(1);
    gOpenSheet = sheet;
    const QPointer<NQuickConn> asked(sheet);
    NSApplication::beginSheet(sheet->Window(), window,
                              [asked, target = QPointer<NDocument>(document)](int code) {
                                  if (asked && asked->iCountedOpen) {
                                      asked->iCountedOpen = false;
                                      SetOpenSheets(-1);
                                  }
                                  if (!target)
                                      return;
                                  auto context = std::make_unique<SheetContext>();
                                  context->sheet = asked.data();
                                  if (asked) {
                                      context->object1 = std::make_shared<CServerInfo>(*asked->ServerInfo());
                                      context->flag = asked->iNewTab;
                                  }
                                  target->QuickConnect(code, std::move(context));
                              });
}

NQuickConnectLink* NQuickConn::Link() {
    static QuickConnectLink link;
    return &link;
}
