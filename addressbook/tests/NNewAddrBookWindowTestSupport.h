#pragma once
// The address book on its own store beside a real main window, as the program holds them: the window is
// opened at a size that shows both panes whole and closed with its sheets ended, before the store goes.

#include "addressbook/tests/NNewAddrBookTestSupport.h"
#include "document/NDocument.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "testenv/support/WaitUntil.h"
#include "window/WndController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <memory>

// Local favourites as the favourites menu lists them, in this order, tagged from 1.
class FavoritePaths : public NFavoritesLink {
public:
    explicit FavoritePaths(QStringList paths) : iPaths(std::move(paths)) {}
    bool GetLocalFavorList(QMenu* menu) override {
        for (int i = 0; i < iPaths.size(); ++i) {
            QAction* item = menu->addAction(QFileInfo(iPaths[i]).fileName());
            item->setData(iPaths[i]);
            SetObjectTag(item, i + 1);
        }
        return true;
    }

private:
    QStringList iPaths;
};

// Press, release, double click, release on the row: as the window system sends a double click.
inline void DoubleClickRow(QAbstractItemView* view, const QModelIndex& row) {
    const QPointF point = view->visualRect(row).center();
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

class NNewAddrBookWindowTest : public NNewAddrBookTest {
protected:
    // Called from SetUp (wrapped in ASSERT_NO_FATAL_FAILURE) once the address book is open.
    void OpenMainWindow() {
        document = std::make_unique<NDocument>();
        document->MakeWindowControllers();
        wc = document->WC();
        ASSERT_NE(wc, nullptr);
        wc->Window()->resize(1000, 600);
        wc->Window()->show();
        // The first layout and the tab strips' queued set-up run before a test looks at the window.
        testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    }
    void CloseMainWindow() {
        // A test may have closed the document itself, and the window controller with it.
        if (document != nullptr && wc != nullptr)
            while (QDialog* sheet = NSApplication::attachedSheet(wc->Window()))
                NSApplication::endSheet(sheet, 2);
        document.reset();
        wc = nullptr;
    }

    // The editor's text field bound to the key, and the text typed over what it held, as the user does.
    QLineEdit* Field(const QString& key) const {
        for (QLineEdit* field : book->iDetailsView->findChildren<QLineEdit*>())
            if (field->property("abKey").toString() == key)
                return field;
        return nullptr;
    }
    void Type(const QString& key, const QString& text) const {
        QLineEdit* field = Field(key);
        ASSERT_NE(field, nullptr) << key.toStdString();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    std::unique_ptr<NDocument> document;
    WndController* wc = nullptr;
};
