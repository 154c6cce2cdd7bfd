/*
 * Runs the import as a chain of callbacks. When the file panel finishes, the chosen store is
 * opened read-only in a context this object owns. The sheet then lists the store's groups and, for
 * the selected groups, their servers. When the sheet ends, the choice is copied into the shared
 * address book. List rows map to object IDs through iGroupIDs and iServerIDs, which are filled in
 * the same order as the lists, and the object deletes itself on every way out.
 */
#include "addressbook/NImportAB.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/NServerNode.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/StringTable.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Listed by name, as the address book lists them.
void SortByName(CDContext* context, std::vector<CDObjectID>* ids) {
    // Stable, so entries with equal names keep their fetch order; names are compared by the user's
    // locale.
    std::stable_sort(ids->begin(), ids->end(), [context](const CDObjectID& a, const CDObjectID& b) {
        return NTreeNode(context, a).value(ab::kKeyName).toString().localeAwareCompare(
                   NTreeNode(context, b).value(ab::kKeyName).toString()) < 0;
    });
}

} // namespace

// Parented to the book, so it also goes when the book does.
NImportAB::NImportAB(NNewAddrBook* book) : QObject(book), iBook(book) {}

NImportAB::~NImportAB() {
    // The context goes before the store it works on.
    iManagedObjectContext.reset();
    iStoreCoord.reset();
    // The dialog is deleted after pending events reach it; the QPointer is null if the dialog is
    // already gone.
    if (iWindow)
        iWindow->deleteLater();
}

void NImportAB::ImportForWindow(QWidget* window) {
    iMainWindow = window;
    auto* panel = new QFileDialog(window, LoadLocalized(QStringLiteral("ABImportStore")), QDir::homePath());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("ABImportPanel"));
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowModality(Qt::WindowModal);
    // A cancelled panel, or anything other than exactly one file, ends this object; otherwise the
    // import sheet follows.
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        const QStringList chosen = panel->selectedFiles();
        if (result != QDialog::Accepted || chosen.size() != 1) {
            deleteLater();
            return;
        }
        ShowWindow(chosen.front(), iMainWindow);
    });
    panel->open();
}

void NImportAB::ShowWindow(const QString& path, QWidget* window) {
    iDBPath = path;
    iMainWindow = window;
    QString error;
    // A failed open is reported, but the sheet still shows with empty lists, and its import
    // buttons then copy nothing.
    iStoreCoord = CDStore::OpenReadOnly(path, NNewAddrBook::ManagedObjectModel(), &error);
    if (iStoreCoord)
        iManagedObjectContext = std::make_unique<CDContext>(*iStoreCoord);
    else
        NNewAddrBook::PresentError(
            LoadLocalized(QStringLiteral("ABImportFailed")).arg(QFileInfo(path).fileName(), error));

    iWindow = new QDialog(window);
    iWindow->setObjectName(QStringLiteral("ImportAB"));
    auto* rows = new QVBoxLayout(iWindow);
    iLabel = new QLabel(QStringLiteral("%1: %2").arg(LoadLocalized(QStringLiteral("ABImport")),
                                                      QFileInfo(iDBPath).fileName()));
    rows->addWidget(iLabel);
    auto* lists = new QHBoxLayout;
    iGroups = new QListWidget;
    iGroups->setObjectName(QStringLiteral("groups"));
    iGroups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    iServers = new QListWidget;
    iServers->setObjectName(QStringLiteral("servers"));
    iServers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lists->addWidget(iGroups, 2);
    lists->addWidget(iServers, 3);
    rows->addLayout(lists, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Each button ends the sheet with its tag, which beginSheet's callback passes to ImportDone;
    // Import Selection is the default button.
    for (const auto& [key, tag] : {std::pair{"BtnCancel", int(kCancel)},
                                   {"ABImportSelection", int(kImportSelection)},
                                   {"ABImportAll", int(kImportAll)}}) {
        auto* button = new QPushButton(LoadLocalized(QString::fromLatin1(key)));
        SetObjectTag(button, tag);
        button->setDefault(tag == kImportSelection);
        connect(button, &QPushButton::clicked, this, [this, tag] { NSApplication::endSheet(iWindow, tag); });
        buttons->addWidget(button);
    }
    rows->addLayout(buttons);
    iWindow->resize(560, 360);

    CDContext* context = iManagedObjectContext.get();
    // The separator between the fixed groups and the user's holds no servers: it is no group to bring in.
    if (context != nullptr &&
        context->fetch(ab::kGroupEntity, {{ab::kKeySortIndex, qint64(ab::kGroupSeparator), CDCompare::NotEqual}},
                       &iGroupIDs)) {
        // Sorted before the rows are added, so list row n and iGroupIDs[n] name the same group.
        SortByName(context, &iGroupIDs);
        for (const CDObjectID& id : iGroupIDs)
            iGroups->addItem(NTreeNode(context, id).value(ab::kKeyName).toString());
    }
    connect(iGroups, &QListWidget::itemSelectionChanged, this, &NImportAB::ListServers);
    // Called once by hand, so the server list starts empty until a group is selected.
    ListServers();
    NSApplication::beginSheet(iWindow, window, [this](int code) { ImportDone(code); });
}

std::vector<CDObjectID> NImportAB::ServersOf(const CDObjectID& group) const {
    std::vector<CDObjectID> servers;
    if (iManagedObjectContext)
        iManagedObjectContext->fetch(ab::kServerEntity, {{ab::kKeyParent, QVariant::fromValue(group)}}, &servers);
    SortByName(iManagedObjectContext.get(), &servers);
    return servers;
}

// The servers of the chosen groups.
void NImportAB::ListServers() {
    iServers->clear();
    iServerIDs.clear();
    for (int row = 0; row < iGroups->count(); ++row) {
        if (!iGroups->item(row)->isSelected())
            continue;
        // Servers of several selected groups follow one another, group by group, each group's
        // servers sorted by name.
        for (const CDObjectID& id : ServersOf(iGroupIDs[size_t(row)])) {
            iServerIDs.push_back(id);
            iServers->addItem(NTreeNode(iManagedObjectContext.get(), id).value(ab::kKeyName).toString());
        }
    }
}

void NImportAB::ImportDone(int returnCode) {
    CDContext* source = iManagedObjectContext.get();
    // Cancel (0), or a store that did not open, copies nothing; Import All (2) takes every group,
    // and Import Selection (1) takes only the selected ones.
    if (returnCode > kCancel && source != nullptr) {
        std::vector<CDObjectID> groups;
        std::vector<CDObjectID> chosenServers;
        for (int row = 0; row < iGroups->count(); ++row)
            if (returnCode >= kImportAll || iGroups->item(row)->isSelected())
                groups.push_back(iGroupIDs[size_t(row)]);
        for (int row = 0; row < iServers->count(); ++row)
            if (iServers->item(row)->isSelected())
                chosenServers.push_back(iServerIDs[size_t(row)]);
        // One group with some of its servers chosen brings only those.
        const bool someOfOne = returnCode == kImportSelection && groups.size() == 1 && !chosenServers.empty();
        // With groups A and B chosen and one server of A selected, someOfOne is false, so every
        // server of both groups comes over.
        for (const CDObjectID& group : groups) {
            // Each imported group is new, even when the book already has a group with that name; a
            // group that cannot be made is skipped along with its servers.
            const NGroupNode made = iBook->NewGroupWithName(NTreeNode(source, group).value(ab::kKeyName).toString());
            if (made.isNull())
                continue;
            for (const CDObjectID& id : someOfOne ? chosenServers : ServersOf(group)) {
                NServerNode copy = NServerNode(source, id).InsertCopyWithParent(made);
                if (!copy.isNull())
                    copy.setValue(ab::kKeyDate, QDateTime::currentDateTimeUtc());
            }
        }
        // The book's group list is refetched so the new groups show at once.
        iBook->iGroupController.fetch();
    }
    if (iWindow)
        iWindow->close();
    // Every ending, cancelled or not, deletes this object.
    deleteLater();
}
