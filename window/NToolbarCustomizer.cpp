/*
 * Builds the toolbar customisation dialog from a WndController. The palette lists each allowed
 * identifier the controller can make a row for, and the second list starts with the bar's current
 * identifiers. Each row keeps its identifier under kIdentifierRole, which the Add button, AddItem
 * and Identifiers read back. Rows reach the bar's list through AddItem (the Add button or a
 * double-click) or by dragging. Dragging skips AddItem's duplicate check, so Identifiers drops
 * repeated commands when the list is read.
 */
#include "window/NToolbarCustomizer.h"

#include "platform/appkit/PlainText.h"
#include "platform/strings/StringTable.h"
#include "window/WndController.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

using namespace toolbar;

namespace {

// Rows keep their identifier under this role, apart from the display text, which is a localised
// label.
constexpr int kIdentifierRole = Qt::UserRole + 1;

// The palette stays whole: what is dragged out of it is a copy.
class PaletteList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    // Whatever actions the view offers, a drag started in the palette copies, so its rows stay in
    // place.
    void startDrag(Qt::DropActions) override { QListWidget::startDrag(Qt::CopyAction); }
};

} // namespace

NToolbarCustomizer::NToolbarCustomizer(WndController* controller, QWidget* parent)
    : QDialog(parent), iController(controller) {
    setObjectName(QStringLiteral("ToolbarCustomizer"));
    setWindowTitle(LoadLocalized(QStringLiteral("CustomizeToolbar")));
    // Window-modal: the dialog blocks only its parent window.
    setWindowModality(Qt::WindowModal);

    iPalette = new PaletteList(this);
    iPalette->setObjectName(QStringLiteral("ToolbarPalette"));
    iPalette->setDragDropMode(QAbstractItemView::DragOnly);
    iItems = new QListWidget(this);
    iItems->setObjectName(QStringLiteral("ToolbarItems"));
    // Drops within the bar's list move rows to reorder them, while rows arriving from the palette
    // come as copies.
    iItems->setDragDropMode(QAbstractItemView::DragDrop);
    iItems->setDefaultDropAction(Qt::MoveAction);
    iItems->setSelectionMode(QAbstractItemView::SingleSelection);
    for (QListWidget* list : {iPalette, iItems}) {
        list->setIconSize(QSize(16, 16));
        list->setMinimumSize(220, 320);
    }
    // An identifier the controller cannot make an item for gets no row and is left out of the
    // palette.
    for (const QString& identifier : controller->AllowedItemIdentifiers())
        if (QListWidgetItem* row = MakeRow(identifier))
            iPalette->addItem(row);
    for (const QString& identifier : controller->ItemIdentifiers())
        AddItem(identifier);

    auto* add = new QPushButton(LoadLocalized(QStringLiteral("TBAdd")), this);
    auto* remove = new QPushButton(LoadLocalized(QStringLiteral("TBRemove")), this);
    connect(add, &QPushButton::clicked, this, [this] {
        // Add inserts after the selected row, or at the end when none is selected: with rows 0 to
        // 4 and row 2 selected, the new row goes in at 3.
        const int at = iItems->currentRow();
        if (const QListWidgetItem* row = iPalette->currentItem())
            AddItem(row->data(kIdentifierRole).toString(), at < 0 ? -1 : at + 1);
    });
    connect(iPalette, &QListWidget::itemDoubleClicked, this,
            [this](const QListWidgetItem* row) { AddItem(row->data(kIdentifierRole).toString()); });
    // Deleting the item removes its row from the list; with nothing selected the pointer is null
    // and delete does nothing.
    connect(remove, &QPushButton::clicked, this, [this] { delete iItems->currentItem(); });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Accept and reject only end the dialog; nothing here writes the new order to the controller.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* info = new QLabel(LoadLocalized(QStringLiteral("TBCustomizeInfo")), this);
    info->setWordWrap(true);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(LoadLocalized(QStringLiteral("TBAvailable")), this), 0, 0);
    grid->addWidget(new QLabel(LoadLocalized(QStringLiteral("TBInToolbar")), this), 0, 2);
    grid->addWidget(iPalette, 1, 0);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(add);
    middle->addWidget(remove);
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    grid->addWidget(iItems, 1, 2);
    auto* column = new QVBoxLayout(this);
    column->addWidget(info);
    column->addLayout(grid);
    column->addWidget(buttons);
    resize(sizeHint());
}

bool NToolbarCustomizer::Repeats(const QString& identifier) {
    // Separators and spaces are the only identifiers that may appear more than once in the bar's
    // list.
    return identifier == QLatin1String(kSeparatorItem) || identifier == QLatin1String(kSpaceItem) ||
           identifier == QLatin1String(kFlexibleSpaceItem);
}

QListWidgetItem* NToolbarCustomizer::MakeRow(const QString& identifier) const {
    QString label;
    QIcon icon;
    if (identifier == QLatin1String(kSeparatorItem)) {
        label = LoadLocalized(QStringLiteral("TBSeparator"));
    } else if (identifier == QLatin1String(kSpaceItem)) {
        label = LoadLocalized(QStringLiteral("TBSpace"));
    } else if (identifier == QLatin1String(kFlexibleSpaceItem)) {
        label = LoadLocalized(QStringLiteral("TBFlexSpace"));
    } else {
        // The bar's own item tells its label and image.
        const std::unique_ptr<QAction> item(iController->ItemForIdentifier(identifier));
        // An unknown identifier gives no row, and both callers skip it.
        if (item == nullptr)
            return nullptr;
        label = WndController::ItemLabel(item.get());
        icon = item->icon();
    }
    auto* row = new QListWidgetItem(icon, label);
    row->setData(kIdentifierRole, identifier);
    row->setToolTip(PlainToolTip(label));
    return row;
}

void NToolbarCustomizer::AddItem(const QString& identifier, int row) {
    // The check goes through Identifiers, so a command already present, even one dragged in twice,
    // is refused.
    if (!Repeats(identifier) && Identifiers().contains(identifier))
        return;
    QListWidgetItem* item = MakeRow(identifier);
    if (item == nullptr)
        return;
    // Any negative row appends to the end of the list.
    iItems->insertItem(row < 0 ? iItems->count() : row, item);
    // The new row becomes current, so a following Add inserts right after it.
    iItems->setCurrentItem(item);
}

QStringList NToolbarCustomizer::Identifiers() const {
    QStringList identifiers;
    // With rows A, separator, A, separator, the result is A, separator, separator.
    for (int i = 0; i < iItems->count(); ++i) {
        const QString identifier = iItems->item(i)->data(kIdentifierRole).toString();
        // A command dragged in twice counts once, where it came first.
        if (Repeats(identifier) || !identifiers.contains(identifier))
            identifiers << identifier;
    }
    return identifiers;
}
