#pragma once
// The real main window with a pane on each side, and what the end-to-end tests do to those panes: show a
// local folder, connect to a pure-ftpd, make a WebDAV record, select rows by name, drop data on a pane,
// choose an item of the menu bar.

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/ObjectTag.h"
#include "queue/NMTM.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeView>

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

inline bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The file's bytes, or a text no test writes when it cannot be read.
inline QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Repeatable bytes: the same size and seed give the same content.
inline QByteArray Random(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

class PaneWindowTest : public OpenMainWindow {
protected:
    NFileBrowser* Left() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() const { return wc->iRTab->SelectedTab()->FBrowser(); }
    static bool Idle(const NFileBrowser* pane) {
        return pane->iAsyncCommand == kCmdIdle && !pane->IsLocked();
    }

    // Connects the pane with the record and waits until its listing shows the expected name.
    void Connect(NFileBrowser* pane, const testenv::PureFtpdServer& server, CServerInfo& record,
                 const char* expect) {
        using namespace std::chrono_literals;
        document.ConnectFtpClient(pane, &record, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(pane) && pane->GetRowNamed(QString::fromUtf8(expect)) != nullptr; }, 15s))
            << server.Log();
        ASSERT_EQ(pane->Type(), kPaneRemote);
    }
    void Connect(NFileBrowser* pane, const testenv::PureFtpdServer& server, const char* folder,
                 const char* expect) {
        CServerInfo record;
        RecordForServer(record, server, folder);
        Connect(pane, server, record, expect);
    }
    // The record of the WebDAV server's folder, with its user and password.
    static CServerInfo DavRecord(const testenv::ApacheDavServer& dav, const char* folder) {
        CServerInfo record;
        record.protocol = kServerProtocolWebDav;
        record.addr = ("127.0.0.1:" + std::to_string(dav.HttpPort())).c_str();
        record.user = dav.User().c_str();
        record.pass = dav.Password().c_str();
        record.name = CString("WebDAV server");
        record.remote = CString(folder);
        return record;
    }
    void ShowFolder(NFileBrowser* pane, const QString& folder) {
        document.RefreshBrowserAndCombo(pane, folder);
        ASSERT_EQ(pane->iCurrentPathString, folder);
    }
    // Where the row's name is drawn in the pane's list, or a point below the last row for none.
    static QPoint PointOf(NFileBrowser* pane, const QString& name) {
        QTreeView* view = pane->Browser();
        if (name.isEmpty())
            return QPoint(20, view->viewport()->height() - 5);
        const QAbstractItemModel* model = view->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            if (model->data(index).toString() == name) {
                view->scrollTo(index);
                return view->visualRect(index).center();
            }
        }
        std::string shown;
        for (int i = 0; i < model->rowCount(); ++i)
            shown += " \"" + model->data(model->index(i, 0)).toString().toStdString() + '"';
        ADD_FAILURE() << "no row " << name.toStdString() << " among" << shown;
        return {};
    }
    // A drag over the pane's list to the point and dropped there, as the window system delivers it; the
    // operation the drop was answered with (none when refused).
    static Qt::DropAction Drop(NFileBrowser* pane, QPoint at, const QMimeData* data,
                               Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QWidget* viewport = pane->Browser()->viewport();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &move);
        if (!move.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(at, offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    // The menu bar's item that names the action and tag, with the menu holding it.
    QAction* MenuItem(const char* action, int tag, QMenu** owner) const {
        for (QMenu* menu : wc->Window()->menuBar()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            for (QAction* item : menu->actions())
                if (item->property(kMenuActionProperty).toString() == QLatin1String(action) &&
                    ObjectTag(item) == tag) {
                    *owner = menu;
                    return item;
                }
        return nullptr;
    }
    // Opens the menu holding the item, which validates it, and clicks the item.
    void ChooseMenuBarItem(const char* action, int tag = 0) {
        using namespace std::chrono_literals;
        QMenu* menu = nullptr;
        QAction* item = MenuItem(action, tag, &menu);
        ASSERT_NE(item, nullptr) << action << " " << tag;
        menu->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(testenv::WaitUntil([&] { return menu->isVisible(); }, 3s));
        EXPECT_TRUE(item->isEnabled()) << action << " " << tag;
        item->trigger();
        menu->hide();
    }
    static void Select(NFileBrowser* pane, const QStringList& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : names) {
            rows.push_back(pane->GetRowNamed(name));
            ASSERT_NE(rows.back(), nullptr) << name.toStdString();
        }
        pane->UnselectAll();
        pane->SelectRows(rows);
    }
};

// The application's one transfer manager, made before the window's document as the program makes it.
struct WithTransferManager {
    WithTransferManager() : manager(NMTM::Init()) { NMain::Shared()->iMTM = manager.get(); }
    ~WithTransferManager() { NMain::Shared()->iMTM = nullptr; }
    std::unique_ptr<NMTM> manager;
};

// Panes of the real window that copy through the transfer manager, with a pure-ftpd to start and a
// temporary folder for local files.
class TransferPaneWindowTest : public WithTransferManager, public PaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        PaneWindowTest::SetUp();
        wc->RestoreSplit(0);
    }
    void TearDown() override { CloseSheets(wc->Window()); }

    QString Local(const QString& name) const { return temp.path() + '/' + name; }

    QTemporaryDir temp;
    testenv::PureFtpdServer server;
};
