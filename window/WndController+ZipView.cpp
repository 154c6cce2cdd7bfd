// The archive options of the pack panel: the window keeps them, so a second panel opens with the choices
// of the first.
#include "document/NDocument.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/StringTable.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QSlider>

namespace {

// The kinds a new archive can have, in the pop-up's order; the title is the name's extension.
struct ZipKindItem {
    // The extension doubles as the pop-up item's title.
    const char* extension;
    int kind;
};
// Array order is the pop-up's order, and index 0, zip, is selected when the view is built.
constexpr ZipKindItem kZipKindItems[] = {
    {"zip", kZipZip},
    {"tar", kZipTar},
    {"tgz", kZipTarGz},
    {"tbz", kZipTarBz},
};

// zip's own levels; its default is the one it uses without an option.
constexpr int kZipLevelMin = 0;
constexpr int kZipLevelMax = 9;
constexpr int kZipLevelDefault = 6;

} // namespace

// Built on the first call and then reused by every later call, so the choices survive from one
// panel to the next. Until a panel takes the view, it sits hidden under the window.
QWidget* WndController::ZipView() {
    if (iZipView)
        return iZipView;
    auto* view = new QWidget(iWindow.get());
    view->setObjectName(QStringLiteral("iZipView"));
    view->hide();
    auto* form = new QFormLayout(view);

    iZipType = new NSPopUpButton(view);
    iZipType->setObjectName(QStringLiteral("iZipType"));
    // The tag tells ZipActions which control sent the change, since all three controls pass
    // themselves to it.
    SetObjectTag(iZipType, kZipTypeTag);
    for (const ZipKindItem& item : kZipKindItems)
        SetObjectTag(iZipType->Menu()->addAction(QString::fromLatin1(item.extension)), item.kind);
    iZipType->selectItemAtIndex(0);
    // Changes made while the window has no document are not passed on.
    iZipType->SetAction([this](NSPopUpButton* sender) {
        if (iDocument != nullptr)
            iDocument->ZipActions(sender);
    });
    form->addRow(LoadLocalized(QStringLiteral("ZipOptKind")), iZipType);

    auto* level = new QWidget(view);
    auto* levelRow = new QHBoxLayout(level);
    levelRow->setContentsMargins(0, 0, 0, 0);
    iZipComprLevel = new QSlider(Qt::Horizontal, level);
    iZipComprLevel->setObjectName(QStringLiteral("iZipComprLevel"));
    iZipComprLevel->setRange(kZipLevelMin, kZipLevelMax);
    // The slider and its label both start at zip's default level, 6.
    iZipComprLevel->setValue(kZipLevelDefault);
    SetObjectTag(iZipComprLevel, kZipLevelTag);
    iZipComprLevelValue = new QLabel(QString::number(kZipLevelDefault), level);
    iZipComprLevelValue->setObjectName(QStringLiteral("iZipComprLevelValue"));
    levelRow->addWidget(iZipComprLevel, 1);
    levelRow->addWidget(iZipComprLevelValue);
    connect(iZipComprLevel, &QSlider::valueChanged, this, [this] {
        if (iDocument != nullptr)
            iDocument->ZipActions(iZipComprLevel);
    });
    form->addRow(LoadLocalized(QStringLiteral("ZipOptLevel")), level);

    auto* password = new QWidget(view);
    auto* passwordRow = new QHBoxLayout(password);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    iZipPassSwitch = new QCheckBox(LoadLocalized(QStringLiteral("ZipOptPassword")), password);
    iZipPassSwitch->setObjectName(QStringLiteral("iZipPassSwitch"));
    SetObjectTag(iZipPassSwitch, kZipPassSwitchTag);
    iZipPassword = new QLineEdit(password);
    iZipPassword->setObjectName(QStringLiteral("iZipPassword"));
    iZipPassword->setEchoMode(QLineEdit::Password);
    // The field starts disabled. The switch's toggle goes only to ZipActions, not to the field.
    iZipPassword->setEnabled(false);
    passwordRow->addWidget(iZipPassSwitch);
    passwordRow->addWidget(iZipPassword, 1);
    connect(iZipPassSwitch, &QCheckBox::toggled, this, [this] {
        if (iDocument != nullptr)
            iDocument->ZipActions(iZipPassSwitch);
    });
    form->addRow(password);

    // The view is kept only once it is complete.
    iZipView = view;
    return view;
}

void WndController::ReturnZipView() {
    // Does nothing if the view was never built or is already back under the window.
    if (!iZipView || iZipView->parentWidget() == iWindow.get())
        return;
    iZipView->hide();
    // Moving the view back under the window lets it outlive the panel and be reused by the next
    // one.
    iZipView->setParent(iWindow.get());
    iZipView->hide();
    // No password waits in a hidden field for the next panel.
    if (iZipPassword)
        iZipPassword->clear();
}
