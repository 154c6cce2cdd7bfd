#pragma once
// The main window's controller: so far the window itself (which carries the sheets and the title), the
// droplet mode with its single progress indicator, the console text view, the change notices the toolbar
// follows, the window title and the root entry of a pane's path pop-up.

#include <QMainWindow>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <memory>

class QComboBox;
class QPlainTextEdit;
class QProgressBar;

class WndController : public QObject {
    Q_OBJECT
public:
    WndController();
    ~WndController() override;

    QMainWindow* Window() const { return iWindow.get(); }

    // "%@ (%d)": the application's title and the document's session number.
    QString windowTitleForDocumentDisplayName(const QString& displayName) const;
    // The path pop-up of a remote pane holds only the root.
    void SetRootItemInCombo(QComboBox* combo);
    // The path pop-up lists the folder first, then each of its parents up to the root.
    void SetRemoteComboPath(QComboBox* combo, const QString& path, int style);
    void SetLocalComboSpec(QComboBox* combo, const QString& folder);
    // The popup form of a path pop-up: item 0 is the folder shown, higher items its parents. An item's
    // folder is its data when it carries one, else its text; its title is the last component of its text.
    static QString ComboItemFolder(const QComboBox* combo, int index);
    static QString ComboItemTitle(const QComboBox* combo, int index);
    // The parent's folder with the shown folder's title; null and a null title with fewer than 2 items.
    QString GetUpFolderFromCombo(QComboBox* combo, QString* itemTitle) const;
    // The selected item's folder, its index, and the title of the item before it (null for item 0).
    QString GetSelectedFolderFromCombo(QComboBox* combo, QString* itemTitle, int* idx) const;
    void RemoveLastFolderFromCombo(QComboBox* combo);
    void RemoveLastFoldersFromCombo(QComboBox* combo, int numOfFolders);
    // The volume list: the pop-up names the computer alone.
    void SetComputerItemInCombo(QComboBox* combo);
    // Returns once the window shows no sheet.
    void WaitIfSheetIsDisplayed();
    // Refreshes the toolbar's items; the window has no toolbar yet.
    void RefreshToolbar() {}

    // The drag hint over the window; it comes with the window's popup, until then nothing shows.
    virtual void ShowPopup(bool /*show*/) {}

    // The toolbar's disconnect and refresh buttons read their state again.
    void NotifyButtonsChanged();

    bool iDroplet = false;
    QPointer<QProgressBar> iTotalProgress;
    QPointer<QPlainTextEdit> iTextView1;
    int iSessionNumber = 1;

signals:
    void discBtnEnabled();
    void refreshBtnEnabled();

private:
    std::unique_ptr<QMainWindow> iWindow;
};
