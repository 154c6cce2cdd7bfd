#pragma once
// A document with its window controller and one pane wired as the window will wire them: status fields, a
// tab view, a tab strip, the console. The document records the listings handed to the pane.

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include "platform/appkit/NSApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextDocument>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class RecordingDocument : public NDocument {
public:
    struct Listing {
        int cmd = 0;
        int runningKind = 0; // the pane's command when the listing arrived
        std::vector<std::string> names;
    };
    bool FinishLISTCommand(NFileBrowser* brws, bool* next, int cmd, CFileInfoList* list) override {
        Listing listing{cmd, brws->iAsyncCommand, {}};
        FileInfoClass* entry = nullptr;
        int position = 0;
        while (recordNames && list->GetNext(&entry, &position))
            listing.names.emplace_back(entry->name.Text() ? entry->name.Text() : "");
        listings.push_back(listing);
        return recordOnly || NDocument::FinishLISTCommand(brws, next, cmd, list);
    }
    // The tests of command start drive each command alone: a finished command starts nothing after it.
    void FinishAsyncCommand(NFileBrowser* brws) override {
        if (!stepwise) {
            NDocument::FinishAsyncCommand(brws);
            return;
        }
        brws->iAsyncCommand = kCmdIdle;
        DelayedPerform::CancelPrevious(brws, QString::fromLatin1(kShowProgressAction));
        UpdateControlItems(brws);
    }
    std::vector<Listing> listings;
    bool stepwise = true;
    bool recordOnly = true;
    // Off where the names would cost the window time a benchmark measures.
    bool recordNames = true;
};

// A server record for a test server on loopback that opens in the remote folder given.
template <typename Server>
void RecordForServer(CServerInfo& record, const Server& server, const char* remote) {
    record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
    record.user = server.User().c_str();
    record.pass = server.Password().c_str();
    record.name = CString("Test server");
    record.remote = CString(remote);
}

// The names of the pane's top rows, sorted.
inline std::vector<std::string> RowNames(const NFileBrowser& pane) {
    std::vector<std::string> names;
    for (const auto& row : pane.iNodes)
        names.push_back(row->iName.toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// The texts of the sheet the window shows; empty for none.
inline QString SheetText(QWidget* window) {
    QString text;
    if (QDialog* sheet = NSApplication::attachedSheet(window))
        for (QLabel* label : sheet->findChildren<QLabel*>())
            text += label->text();
    return text;
}

// The first label of the sheet that Qt would draw as markup: the way it decides, by format and by text.
inline QLabel* LabelShowingMarkup(QDialog* sheet) {
    for (QLabel* label : sheet->findChildren<QLabel*>())
        if (label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return label;
    return nullptr;
}

// A real double click on the list's row at the index, as the mouse makes it.
inline void DoubleClickRowAt(QTreeView* view, int index) {
    const QModelIndex at = view->model()->index(index, 0, {});
    view->scrollTo(at);
    const QRect rect = view->visualRect(at);
    const QPointF point(rect.left() + 40, rect.center().y());
    const QPointF global = view->viewport()->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, point, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, point, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QMouseEvent twice(QEvent::MouseButtonDblClick, point, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    for (QMouseEvent* event : {&press, &release, &twice, &release})
        QApplication::sendEvent(view->viewport(), event);
}

// Ends every sheet the window shows, queued ones included, with the code.
inline void CloseSheets(QWidget* window, int code = 1) {
    while (QDialog* sheet = NSApplication::attachedSheet(window))
        NSApplication::endSheet(sheet, code);
}

// Document is a RecordingDocument, or a test's own class derived from it.
template <typename Document = RecordingDocument> struct DocumentTestPaneOf {
    // withWindow false: a document without a window controller; every client question is then answered
    // at once (stop), so commands against nothing end on their own.
    explicit DocumentTestPaneOf(bool withWindow = true) {
        if (withWindow) {
            controller = std::make_unique<WndController>();
            document.SetWC(controller.get());
        }
        pane = std::make_unique<NFileBrowser>();
        pane->iStatus = &status;
        pane->iTimeStat = &time;
        pane->iRateStat = &rate;
        pane->iLeftStat = &left;
        pane->iBrowserTab = &tab;
        pane->iTabs = &tabs;
        pane->iPathSelector = &path;
        pane->iDrive = &drive;
        document.AddBrowser(pane.get());
        document.SetLeftBrowser(pane.get());
        pane->SetType(kPaneLocal);
    }
    ~DocumentTestPaneOf() {
        document.RemoveBrowser(pane.get());
        pane.reset();
    }
    static QString Text(const char* key) { return LoadLocalized(QString::fromLatin1(key)); }

    Document document;
    std::unique_ptr<WndController> controller;
    QLabel status, time, rate, left;
    NBrowserView tab;
    NTabs tabs;
    QComboBox path;
    QPushButton drive;
    std::unique_ptr<NFileBrowser> pane;
};
using DocumentTestPane = DocumentTestPaneOf<>;
