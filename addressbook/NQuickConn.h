#pragma once
// The quick-connect sheet: a connection without making an address-book entry by hand. Its servers are the
// entries of the address book's "Quick Connect" group, so every quick connection is offered again in the
// host box; FTP servers found on the local network are offered in a pop-up. The sheet keeps what is typed
// into it in an edit copy of its own over the address book's shared context: OK writes the copy into the
// context, saves it and hands a record to the document; Cancel, or a sheet gone unanswered, drops the copy.
// Edits elsewhere (the server editor) are neither saved nor dropped by its answer.

#include "addressbook/NABArrayController.h"
#include "addressbook/NABEditCopy.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NSheet.h"
#include "platform/bonjour/NBonjour.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

class NDocument;
class NServerNode;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet's background: a vertical grey gradient, light at the top.
class NQuickView : public QWidget {
public:
    explicit NQuickView(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

class NQuickConn : public NSheet, public NBonjourDelegate {
public:
    NQuickConn();
    ~NQuickConn() override;

    void InitWithNib();
    // The selected entry as this sheet sees it: read and written through its edit copy.
    NServerNode SelectedServer() const;
    // A new entry with this address, FTP chosen and the user field to type in; a null address does nothing.
    void SetAddr(const QString& address);
    // A new entry of the group (named "") with the address when one is given.
    void NewServer(const QString& address = QString());
    const CServerInfo* ServerInfo() const { return iServerInfo.get(); }
    const QString& LastAddress() const { return iLastAddress; }
    // Never remembers a service's own address.
    void setILastAddress(const QString& address);
    void ButtonPressed(QAbstractButton* sender) override;
    // The selected entry's protocol decides the long name, the enabled boxes, the labels, the icon and
    // whether a service's own address replaces the typed one (or gives it back).
    void ProtocolSet();
    void SetProxy();
    void InitControllers();
    void AddFoundHost(const QVariantMap& host, void* userData) override;
    void RdvChoosen(const QString& title);
    void StartRdv();
    void StopRdv();

    // The long name of a protocol; "" for numbers without one.
    static QString ProtocolLongName(int protocol);
    // Makes the sheet over the document's window, filled with the address a while later when one is given;
    // the document's quick-connect end gets the answer. An address book shown in a tab is closed first.
    static void Open(NDocument* document, const QString& address);
    // The link the application shell calls; registered at start.
    static NQuickConnectLink* Link();
    // The pause before the lists are first filled, and before an address given to Open is filled in.
    static std::chrono::milliseconds sInitDelay;

    QCheckBox* iPassive = nullptr;
    QCheckBox* iProxy = nullptr;
    QLineEdit* iUser = nullptr;
    QLineEdit* iPassword = nullptr;
    QLineEdit* iRemote = nullptr;
    QComboBox* iRdv = nullptr; // item data: the host's name
    QLabel* iProtocolName = nullptr;
    QComboBox* iProtocolCombo = nullptr; // item data: the protocol number
    QLabel* iImage = nullptr;
    QLabel* iUserLabel = nullptr;
    QLabel* iPasswordLabel = nullptr;
    QLabel* iRemoteLabel = nullptr;
    QComboBox* iHost = nullptr; // item i: server i
    QPushButton* iNewServer = nullptr;
    NABArrayController iServerController;
    std::unique_ptr<NBonjour> iBonjour;
    bool iOK = false;
    bool iNewTab = false;

private:
    void SelectionChanged();
    // The host box's items and the fields from the entries, without telling the entries back.
    void ReloadHosts();
    void LoadFields();
    void StoreField(const QString& key, const QVariant& value);
    void StoreAddress(const QString& address);
    // A new entry of the group through the edit copy (named "", dated now), with the address when given.
    NServerNode InsertServer(const QString& address);
    // A new entry holding what the fields show.
    NServerNode ServerFromFields();
    // An entry this sheet made whose address is still empty.
    bool IsBlankNew(const NServerNode& server) const;
    // The "Quick Connect" group, read through the edit copy.
    NGroupNode QuickConnectGroup() const;

    QString iLastAddress;
    std::unique_ptr<NABEditCopy> iEdits;
    std::unique_ptr<CServerInfo> iServerInfo;
    bool iEnded = false;
    bool iCountedOpen = false;
};
