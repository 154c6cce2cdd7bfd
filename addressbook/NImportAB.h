#pragma once
// The import of another address-book store file: the user picks the file, sees its groups and servers in a
// sheet and copies the chosen groups, with their servers, into the application's address book as new
// groups. The chosen file is only read. Lives from the file panel until its sheet ends.

#include "addressbook/NGroupNode.h"
#include "platform/coredata/CDContext.h"
#include "platform/coredata/CDStore.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class NNewAddrBook;
class QDialog;
class QLabel;
class QListWidget;
class QWidget;

class NImportAB : public QObject {
    Q_OBJECT
public:
    // The sheet's buttons, by tag.
    enum { kCancel = 0, kImportSelection = 1, kImportAll = 2 };

    explicit NImportAB(NNewAddrBook* book);
    ~NImportAB() override;

    // The file panel as a sheet on the window (one file, from the home folder); the import sheet follows a
    // chosen file, and the object ends with a cancelled panel.
    void ImportForWindow(QWidget* window);
    // Opens the file read-only and shows its groups and servers in the sheet on the window.
    void ShowWindow(const QString& path, QWidget* window);
    // The sheet ended with the button's tag: nothing, the selection, or everything is copied.
    void ImportDone(int returnCode);

    QPointer<QDialog> iWindow;
    QListWidget* iGroups = nullptr;
    QListWidget* iServers = nullptr;
    QLabel* iLabel = nullptr;
    QString iDBPath;

private:
    void ListServers();
    std::vector<CDObjectID> ServersOf(const CDObjectID& group) const;

    NNewAddrBook* iBook;
    QPointer<QWidget> iMainWindow;
    std::unique_ptr<CDStore> iStoreCoord;
    std::unique_ptr<CDContext> iManagedObjectContext;
    std::vector<CDObjectID> iGroupIDs;
    std::vector<CDObjectID> iServerIDs;
};
