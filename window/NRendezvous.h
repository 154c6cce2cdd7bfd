#pragma once
// The Bonjour window: the computers on the local network that offer one kind of service (AFP file sharing,
// FTP, SFTP, printers, other computers running the program), with their names, domains and addresses. A
// double click opens an FTP or SFTP server in quick connect and an AFP server with the desktop's handler.
// It lives from Show until its window closes, then deletes itself.

#include "platform/bonjour/NBonjour.h"
#include "window/NRdvRow.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class NCommandLink;
class QAbstractItemModel;
class QComboBox;
class QModelIndex;
class QTreeView;
class QUrl;
class QWidget;

class NRendezvous : public QObject, public NBonjourDelegate {
    Q_OBJECT
public:
    // Pop-up tags of the service kinds.
    enum Kind { kAfp = 1, kFtp = 2, kSftp = 3, kPrinter = 4, kOwn = 5 };

    NRendezvous();
    ~NRendezvous() override;

    // Opens the window, or brings it forward; `own` asks for other computers running the program, else the
    // kind chosen last.
    void Show(bool own);
    void ChooseSrv(int tag);
    void AddFoundHost(const QVariantMap& host, void* userData) override;
    void DoubleClick(const QModelIndex& index);
    void MountAFP(const NRdvRow& row);
    // Opens a computer that shares a folder in a pane, logging in as a computer-to-computer peer.
    void ConnectToComputer(const NRdvRow& row);
    // The mounted volumes changed: the list is drawn again, and a selected row that is not enabled loses
    // the selection.
    void RefreshVolumes();
    qsizetype GetRowIndexNamed(const QString& name) const;
    qsizetype GetRowIndexNamed(const QString& name, const QString& addr) const;

    static QString ServiceTypeForTag(int tag);
    // The menu commands' way to the window (NMain::iRendezvousWindow): makes one when there is none.
    static NCommandLink* Link();
    // The window that Link made and that is still open; nullptr when there is none.
    static NRendezvous* Shown();

    QWidget* Window() const { return iWindow; }
    QTreeView* Outline() const { return iOutline; }
    QComboBox* Menu() const { return iMenu; }

    QList<NRdvRow> iNodes;
    QString iServiceType;
    // This computer's IPv4 address as dotted text; its own announcements are shown but are not servers.
    QString iMyIPAddress;
    // How AFP addresses are opened; false when it failed.
    std::function<bool(const QUrl&)> iOpenUrl;

private:
    void BuildWindow();
    void Reload();
    void WindowWillClose();
    QIcon IconForType(const QString& type) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> iWindow;
    QComboBox* iMenu = nullptr;
    QTreeView* iOutline = nullptr;
    QAbstractItemModel* iModel = nullptr;
    int iKind = 0;
    NBonjour iBonjour;
    QTimer iVolumePoll;
    QStringList iVolumes;
};
