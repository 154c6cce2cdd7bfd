/*
 * Builds and drives the information panel's window: a tool-style window with a toolbar of tabs, an
 * icon-and-name head, and a stacked widget holding the general views (one item, volume, several
 * items, remote), ownership, permissions and the text and image previews. Every NGetInfo adds
 * itself to a process-wide list when constructed and removes itself when destroyed. ShowPanel
 * builds the window, fills the tab table with the views this panel uses and hides what a remote
 * panel lacks, then Place and OnScreen keep the window on a screen. tact switches tabs and loads a
 * preview on first demand. The window's close and drop events reach the panel through eventFilter:
 * a close tears down timers and the pane registration, and a drop replaces the item through
 * EntryForPath and InitWithFile.
 */
#include "window/NGetInfo.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "localtools/CLocalAttrSetter.h"
#include "localtools/CLocalCounter.h"
#include "platform/appkit/NamedImages.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NImageView.h"
#include "window/NPermService.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Panels cascade this far right of the point they are given.
constexpr int kCascade = 40;
// Side handed to NImageView for the head icon.
constexpr int kIconSide = 64;
// Starting size set in BuildWindow; OnScreen may later shrink the height to fit a screen.
constexpr int kWindowWidth = 440;
constexpr int kWindowHeight = 540;
// An image preview larger than this is scaled down to fit.
constexpr QSize kPreviewSize(360, 300);

// One toolbar button: identifier becomes the action's object name, which tact matches to check the
// right button; labelKey is localized; image names a theme button; tab is what the button opens.
struct ToolItem {
    const char* identifier;
    const char* labelKey;
    const char* image;
    int tab;
};
// Entry i must be the one for tab i, for i from 0 to 3: tact indexes this table by tab, and both
// preview tabs (3 and 4) land on the last entry.
constexpr ToolItem kToolItems[] = {{"GIGen", "GIGeneral", "figeneral", NGetInfo::kTabGeneral},
                                   {"GIOwn", "GIOwnership", "fidate", NGetInfo::kTabOwnership},
                                   {"GIPer", "GIPermissions", "fiperm", NGetInfo::kTabPermissions},
                                   {"GIIco", "GIPreview", "fipreview", NGetInfo::kTabPreview}};

// A function-local static, so the list exists on first use. The constructor appends and the
// destructor erases, which keeps it in opening order.
std::vector<NGetInfo*>& Panels() {
    static std::vector<NGetInfo*> panels;
    return panels;
}

// The localized string for an ASCII key.
QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// A read-only value field. Plain text keeps a name containing markup-like characters literal, the
// object name lets the field be found by name, and the minimum width stops values collapsing in
// narrow forms.
QLabel* Value(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(220);
    return label;
}

// A row's caption: level with the first line of its value, or with the middle of a pop-up.
QLabel* Caption(const char* key, Qt::Alignment vertical = Qt::AlignTop) {
    auto* label = new QLabel(Text(key));
    label->setAlignment(Qt::AlignRight | vertical);
    return label;
}

// The rows of a view, kept at the top of it.
QFormLayout* Form(QWidget* view) {
    // The form goes into a column whose trailing stretch takes any spare height.
    auto* column = new QVBoxLayout(view);
    auto* form = new QFormLayout;
    column->addLayout(form);
    column->addStretch(1);
    form->setLabelAlignment(Qt::AlignRight);
    // Fields widen with the window, while captions keep their own width.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Each caption stays beside its field even when the window is narrow.
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    return form;
}

// A calculate button and its indicator on one line, hidden until a remote panel offers them.
QHBoxLayout* CalcRow(QWidget* view, QPushButton** button, QProgressBar** indicator, const char* name) {
    // The progress bar's range of 0 to 0 makes it an indefinite busy bar, and it starts hidden.
    // The button and the bar are handed back through the out-parameters so the caller can wire and
    // toggle them.
    auto* row = new QHBoxLayout;
    *button = new QPushButton(Text("BtnCalcSize"), view);
    (*button)->setObjectName(QString::fromLatin1(name));
    (*button)->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    *indicator = new QProgressBar(view);
    (*indicator)->setRange(0, 0);
    (*indicator)->setFixedWidth(80);
    (*indicator)->hide();
    row->addWidget(*button);
    row->addWidget(*indicator);
    row->addStretch(1);
    return row;
}

// The size lines of a view, named prefix1, prefix2 ..., the first one captioned.
void SizeRows(QFormLayout* form, QWidget* view, const char* prefix, std::initializer_list<QLabel**> fields) {
    // The counter is incremented before use, so names start at 1: prefix "iSize" with three fields
    // gives iSize1, iSize2 and iSize3. Only the first row gets the "GISize" caption; the others
    // get a null label.
    int line = 0;
    for (QLabel** field : fields) {
        *field = Value(view, (QByteArray(prefix) + QByteArray::number(++line)).constData());
        form->addRow(line == 1 ? Caption("GISize") : nullptr, *field);
    }
}

} // namespace

// Registers the panel so OpenPanels can find it.
NGetInfo::NGetInfo() {
    Panels().push_back(this);
}

// Unregisters first, then removes timers and workers before the window goes. The window has no
// parent, so deleting it also frees every child widget.
NGetInfo::~NGetInfo() {
    std::erase(Panels(), this);
    RemoveTimers();
    delete iWindow;
}

// Read-only access to the list that the constructor and destructor keep.
const std::vector<NGetInfo*>& NGetInfo::OpenPanels() {
    return Panels();
}

// ---- Building ----

void NGetInfo::BuildWindow() {
    // A panel: no menu bar of its own.
    iWindow = new QWidget(nullptr, Qt::Tool);
    iWindow->setObjectName(QStringLiteral("GetInfo"));
    // The window does not count toward the application quitting when its last window closes.
    iWindow->setAttribute(Qt::WA_QuitOnClose, false);
    // Routes the window's close, drag-enter and drop events to eventFilter.
    iWindow->installEventFilter(this);
    auto* column = new QVBoxLayout(iWindow);
    column->setContentsMargins(0, 0, 0, 8);

    iToolbar = new QToolBar(iWindow);
    iToolbar->setObjectName(QStringLiteral("zorvGItool"));
    iToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    iToolbar->setMovable(false);
    iToolbar->setFloatable(false);
    iToolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    iToolbar->setIconSize(QSize(32, 32));
    column->addWidget(iToolbar);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(12, 4, 12, 4);
    iSmallIcon = new NImageView(kIconSide, iWindow);
    iSmallIcon->setObjectName(QStringLiteral("iSmallIcon"));
    // Both members point to the same view.
    iIconImage = iSmallIcon;
    iName = Value(iWindow, "iName");
    iName->setWordWrap(true);
    QFont bold = iName->font();
    bold.setBold(true);
    // The name is drawn 1.2 times the base size: a 10-point font becomes 12 points.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    iName->setFont(bold);
    head->addWidget(iSmallIcon);
    head->addWidget(iName, 1);
    column->addLayout(head);

    iView = new QStackedWidget(iWindow);
    column->addWidget(iView, 1);
    iGeneralView = BuildGeneralView();
    iVolGeneralView = BuildVolumeView();
    iMultiGeneralView = BuildMultiView();
    iRemoteGeneralView = BuildRemoteView();
    iOwnershipView = BuildOwnershipView();
    iPermissionsView = BuildPermissionsView();
    iTextView = new QWidget;
    iEdit = new QPlainTextEdit(iTextView);
    iEdit->setObjectName(QStringLiteral("iEdit"));
    iEdit->setReadOnly(true);
    iEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    (new QVBoxLayout(iTextView))->addWidget(iEdit);
    iImageView = new QWidget;
    iImage = new QLabel(iImageView);
    iImage->setObjectName(QStringLiteral("iImage"));
    iImage->setAlignment(Qt::AlignCenter);
    (new QVBoxLayout(iImageView))->addWidget(iImage);
    // Views are shown by pointer through setCurrentWidget, so the order they are added here only
    // sets their stack indices.
    for (QWidget* view : {iGeneralView, iVolGeneralView, iMultiGeneralView, iRemoteGeneralView,
                          iOwnershipView, iPermissionsView, iTextView, iImageView})
        iView->addWidget(view);
    iWindow->resize(kWindowWidth, kWindowHeight);
}

QWidget* NGetInfo::BuildGeneralView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("iGeneralView"));
    QFormLayout* form = Form(view);
    iKind = Value(view, "iKind");
    form->addRow(Caption("GIKind"), iKind);
    SizeRows(form, view, "iSize", {&iLSize1, &iLSize2, &iLSize3});
    // The "where" and "created" captions are kept as members so ShowPanel can hide or change them
    // for remote items.
    iPathStat = Caption("GIWhere");
    iLPath = Value(view, "iPath");
    iLPath->setWordWrap(true);
    iShowOrg = new QPushButton(Text("GIShowOriginal"), view);
    iShowOrg->setObjectName(QStringLiteral("iShowOrg"));
    iShowOrg->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(iShowOrg, &QPushButton::clicked, this, [this] { ShowOrg(); });
    form->addRow(iPathStat, iLPath);
    form->addRow(QString(), iShowOrg);
    iNodeId = Value(view, "iNodeId");
    form->addRow(Caption("GINodeId"), iNodeId);
    iCreatedStat = Caption("GICreated");
    iCreated = Value(view, "iCreated");
    form->addRow(iCreatedStat, iCreated);
    iModified = Value(view, "iModified");
    form->addRow(Caption("GIModified"), iModified);
    auto* opened = new QHBoxLayout;
    iOpenIcon = new QLabel(view);
    iOpenIcon->setFixedSize(16, 16);
    iOpenBy = Value(view, "iOpenBy");
    opened->addWidget(iOpenIcon);
    opened->addWidget(iOpenBy, 1);
    form->addRow(Caption("GIOpenBy"), opened);
    auto* codes = new QHBoxLayout;
    iCreator = new QLineEdit(view);
    iCreator->setObjectName(QStringLiteral("iCreator"));
    iType = new QLineEdit(view);
    iType->setObjectName(QStringLiteral("iType"));
    // Both fields hold four-character codes, so input is capped at four characters.
    for (QLineEdit* code : {iCreator, iType}) {
        code->setMaxLength(4);
        code->setFixedWidth(60);
    }
    iCreatorStat = new QLabel(Text("GICreator"), view);
    iTypeStat = new QLabel(Text("GIType"), view);
    iSetAttrBtn = new QPushButton(Text("GISet"), view);
    iSetAttrBtn->setObjectName(QStringLiteral("iSetAttrBtn"));
    connect(iSetAttrBtn, &QPushButton::clicked, this, [this] { SetCreTyp(); });
    codes->addWidget(iCreatorStat);
    codes->addWidget(iCreator);
    codes->addWidget(iTypeStat);
    codes->addWidget(iType);
    codes->addWidget(iSetAttrBtn);
    codes->addStretch(1);
    form->addRow(QString(), codes);
    iLocked = new QCheckBox(Text("GILocked"), view);
    iLocked->setObjectName(QStringLiteral("iLocked"));
    connect(iLocked, &QCheckBox::clicked, this, [this] { LockUnlock(); });
    form->addRow(QString(), iLocked);
    return view;
}

// The volume view shares the general tab's slot; its kind line is a fixed "Volume" text.
QWidget* NGetInfo::BuildVolumeView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("iVolGeneralView"));
    QFormLayout* form = Form(view);
    auto* kind = Value(view, "iVKind");
    kind->setText(Text("Volume"));
    form->addRow(Caption("GIKind"), kind);
    iCapacity = Value(view, "iCapacity");
    form->addRow(Caption("GICapacity"), iCapacity);
    iVolProgress = new QProgressBar(view);
    iVolProgress->setObjectName(QStringLiteral("iVolProgress"));
    // A range of 0 to 1000, so a value set on the bar is in thousandths of its length.
    iVolProgress->setRange(0, 1000);
    iVolProgress->setTextVisible(false);
    iVolProgress->setFixedHeight(12);
    form->addRow(Caption("GIUsed"), iVolProgress);
    iFreeSpace = Value(view, "iFreeSpace");
    form->addRow(QString(), iFreeSpace);
    SizeRows(form, view, "iVSize", {&iVSize1, &iVSize2, &iVSize3});
    iVPath = Value(view, "iVPath");
    iVPath->setWordWrap(true);
    form->addRow(Caption("GIWhere"), iVPath);
    return view;
}

QWidget* NGetInfo::BuildMultiView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("iMultiGeneralView"));
    QFormLayout* form = Form(view);
    iMultiKind = new QPlainTextEdit(view);
    iMultiKind->setObjectName(QStringLiteral("iMultiKind"));
    iMultiKind->setReadOnly(true);
    // Fixed height for the kind summary, which may run to several lines.
    iMultiKind->setFixedHeight(90);
    form->addRow(Caption("GIKind"), iMultiKind);
    SizeRows(form, view, "iMSize", {&iMSize1, &iMSize2, &iMSize3});
    form->addRow(QString(), CalcRow(view, &iMCalcBtn, &iMCalcProg, "iMCalcBtn"));
    iMCalcBtn->hide();
    connect(iMCalcBtn, &QPushButton::clicked, this, [this] { CalcSize(); });
    auto* locks = new QHBoxLayout;
    const char* keys[] = {"GILockAll", "GIUnlockAll"};
    // Index 0 sends tag 1 (lock all) and index 1 sends tag 2 (unlock all), matching the tags
    // iMultiLock documents.
    for (int i = 0; i < 2; ++i) {
        iMultiLock[i] = new QRadioButton(Text(keys[i]), view);
        iMultiLock[i]->setAutoExclusive(false); // a mixed selection shows both on
        connect(iMultiLock[i], &QRadioButton::clicked, this, [this, i] { LockUnlock(i + 1); });
        locks->addWidget(iMultiLock[i]);
    }
    locks->addStretch(1);
    form->addRow(QString(), locks);
    return view;
}

// The remote view has only two size lines, and its calculate button is always visible here;
// ShowPanel hides it when there is no pane.
QWidget* NGetInfo::BuildRemoteView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("iRemoteGeneralView"));
    QFormLayout* form = Form(view);
    iRKind = Value(view, "iRKind");
    form->addRow(Caption("GIKind"), iRKind);
    SizeRows(form, view, "iRSize", {&iRSize1, &iRSize2});
    form->addRow(QString(), CalcRow(view, &iRCalcBtn, &iRCalcProg, "iCalcBtn"));
    connect(iRCalcBtn, &QPushButton::clicked, this, [this] { CalcSize(); });
    iRPath = Value(view, "iRPath");
    iRPath->setWordWrap(true);
    form->addRow(Caption("GIWhere"), iRPath);
    iRModified = Value(view, "iRModified");
    form->addRow(Caption("GIModified"), iRModified);
    return view;
}

QWidget* NGetInfo::BuildOwnershipView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("iOwnershipView"));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    auto* local = new QWidget(view);
    iLocalOwner = local;
    QFormLayout* form = Form(local);
    // Two alternative forms share this view: pop-ups for local items and editable fields for
    // remote ones. The remote form starts hidden until ShowPanel swaps them.
    iOwner = new QComboBox(local);
    iOwner->setObjectName(QStringLiteral("iOwner"));
    iGroup = new QComboBox(local);
    iGroup->setObjectName(QStringLiteral("iGroup"));
    form->addRow(Caption("GIOwner", Qt::AlignVCenter), iOwner);
    form->addRow(Caption("GIGroup", Qt::AlignVCenter), iGroup);
    // activated fires only on the user's choice, so filling the pop-ups from code does not start a
    // change. Tag 1 is owner, 2 is group, and 0 comes from the remote form's button.
    connect(iOwner, &QComboBox::activated, this, [this] { SetOwnerGroup(1); });
    connect(iGroup, &QComboBox::activated, this, [this] { SetOwnerGroup(2); });
    iRemoteOwner = new QWidget(view);
    QFormLayout* remote = Form(iRemoteOwner);
    iOwnerR = new QLineEdit(iRemoteOwner);
    iOwnerR->setObjectName(QStringLiteral("iOwnerR"));
    iGroupR = new QLineEdit(iRemoteOwner);
    iGroupR->setObjectName(QStringLiteral("iGroupR"));
    remote->addRow(Caption("GIOwner", Qt::AlignVCenter), iOwnerR);
    iGroupL = Caption("GIGroup", Qt::AlignVCenter);
    remote->addRow(iGroupL, iGroupR);
    iSetBtn1 = new QPushButton(Text("BtnAttrSet"), iRemoteOwner);
    iSetBtn1->setObjectName(QStringLiteral("iSetBtn1"));
    iSetBtn1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(iSetBtn1, &QPushButton::clicked, this, [this] { SetOwnerGroup(0); });
    remote->addRow(QString(), iSetBtn1);
    iRemoteOwner->hide();
    column->addWidget(local);
    column->addWidget(iRemoteOwner);
    column->addStretch(1);
    return view;
}

QWidget* NGetInfo::BuildPermissionsView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("iPermissionsView"));
    auto* column = new QVBoxLayout(view);
    iMatrix = new NPermView(view);
    // The octal field belongs to the permission view itself; this member is only a shortcut to it.
    iCHMOD = iMatrix->iChmod;
    iCHMOD->setObjectName(QStringLiteral("iCHMOD"));
    iPerm = std::make_unique<NPermService>();
    iPerm->Init(iMatrix, false);
    column->addWidget(iMatrix, 0, Qt::AlignHCenter);
    // Any clicked cell in the matrix goes to CheckPermPressed.
    connect(iMatrix, &NPermView::CellClicked, this, [this] { CheckPermPressed(); });
    iRecurse = new QCheckBox(Text("GIRecurse"), view);
    iRecurse->setObjectName(QStringLiteral("iRecurse"));
    column->addWidget(iRecurse);
    auto* row = new QHBoxLayout;
    iAttrProg = new QProgressBar(view);
    // A busy indicator, hidden until a permission change runs.
    iAttrProg->setRange(0, 0);
    iAttrProg->setFixedWidth(80);
    iAttrProg->hide();
    iSetOk = new QLabel(view);
    iSetOk->setObjectName(QStringLiteral("iSetOk"));
    iAttrBtn = new QPushButton(Text("GISet"), view);
    iAttrBtn->setObjectName(QStringLiteral("iAttrBtn"));
    connect(iAttrBtn, &QPushButton::clicked, this, [this] { SetPerm(); });
    row->addWidget(iAttrProg);
    row->addWidget(iSetOk, 1);
    row->addWidget(iAttrBtn);
    column->addLayout(row);
    column->addStretch(1);
    return view;
}

void NGetInfo::ShowPanel(bool local, QPoint* position) {
    // Builds the window, then fills the tab table. A multi-item list takes the general tab first;
    // otherwise the local or remote flag picks the view.
    BuildWindow();
    iViewsTab[kTabGeneral] = iMultiItemList ? iMultiGeneralView : (local ? iGeneralView : iRemoteGeneralView);
    iViewsTab[kTabOwnership] = iOwnershipView;
    iViewsTab[kTabPermissions] = iPermissionsView;
    iViewsTab[kTabText] = iTextView;
    iViewsTab[kTabImage] = iImageView;
    // Size and path members point at the one-item view's fields; iCalcBtn and iCalcProg are chosen
    // between the multi-item and remote views.
    iSize1 = iLSize1;
    iSize2 = iLSize2;
    iSize3 = iLSize3;
    iPath = iLPath;
    iLastTab = iViewsTab[kTabGeneral];
    iCalcBtn = iMultiItemList ? iMCalcBtn : iRCalcBtn;
    iCalcProg = iMultiItemList ? iMCalcProg : iRCalcProg;
    if (!local) {
        // True only with a pane. CloseGetInfo then detaches instead of closing, while a remote
        // panel without a pane closes like a local one.
        iWasRemote = iBrowser != nullptr;
        // Re-pointed so anything that writes the modified date fills the remote view's label.
        iModified = iRModified;
        for (QWidget* gone : {static_cast<QWidget*>(iCreatorStat), static_cast<QWidget*>(iTypeStat),
                              static_cast<QWidget*>(iCreatedStat), static_cast<QWidget*>(iLocked)})
            gone->hide();
        iLocalOwner->hide();
        iRemoteOwner->show();
        iAttrBtn->setText(Text("BtnAttrSet"));
        // Without a pane nothing can be changed or counted.
        if (iBrowser == nullptr) {
            iOwnerR->setEnabled(false);
            iGroupR->setEnabled(false);
            iMatrix->setEnabled(false);
            iCHMOD->setEnabled(false);
            for (QWidget* gone : {static_cast<QWidget*>(iSetBtn1), static_cast<QWidget*>(iAttrBtn),
                                  static_cast<QWidget*>(iRecurse), static_cast<QWidget*>(iRCalcBtn)})
                gone->hide();
        }
    }
    iView->setCurrentWidget(iLastTab);
    Place(position);
}

void NGetInfo::SetupToolbar(const std::vector<int>& tabs) {
    iToolbar->clear();
    auto* group = new QActionGroup(iToolbar);
    for (const ToolItem& item : kToolItems) {
        if (std::find(tabs.begin(), tabs.end(), item.tab) == tabs.end())
            continue;
        QAction* action = iToolbar->addAction(
            NamedImages::ImageNamed(NAppHelp::ThemeButtonFileName(QString::fromLatin1(item.image), true)),
            Text(item.labelKey));
        action->setObjectName(QString::fromLatin1(item.identifier));
        action->setCheckable(true);
        action->setChecked(item.tab == kTabGeneral);
        group->addAction(action);
        connect(action, &QAction::triggered, this, [this, tab = item.tab] { tact(tab); });
    }
}

// A panel from a point goes 40 points to its right; one without a point, over the window in use.
void NGetInfo::Place(QPoint* position) {
    // Without a point the window stays where it is and nothing is written back.
    if (position == nullptr)
        return;
    // A point of (100, 0) puts the origin at (140, 0) before OnScreen adjusts it.
    QPoint origin = *position + QPoint(kCascade, 0);
    // Only when both coordinates are at or below 0 is the panel centred over the active window, or
    // over the primary screen's free area when no window is active.
    if (position->x() <= 0 && position->y() <= 0) {
        const QWidget* active = QApplication::activeWindow();
        const QScreen* screen = active != nullptr ? active->screen() : QGuiApplication::primaryScreen();
        const QRect over = active != nullptr   ? active->frameGeometry()
                           : screen != nullptr ? screen->availableGeometry()
                                               : QRect();
        origin = over.center() - QPoint(iWindow->width() / 2, iWindow->height() / 2);
    }
    // The final origin is written back, so the caller can cascade the next panel from it.
    iWindow->move(OnScreen(origin));
    *position = iWindow->pos();
}

// The origin nearest to the one given at which the whole panel, frame included, is on the screen: lifted
// off the bottom edge, and back at the left edge where it would leave at the right, so that a cascade of
// panels starts again there. A panel taller than the screen is made to fit.
QPoint NGetInfo::OnScreen(QPoint origin) const {
    // The screen comes from the screen under the origin, then the active window's screen, then the
    // primary screen; with none, the origin is returned unchanged.
    const QWidget* active = QApplication::activeWindow();
    const QScreen* screen = QGuiApplication::screenAt(origin);
    if (screen == nullptr)
        screen = active != nullptr ? active->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return origin;
    const QRect free = screen->availableGeometry();
    // The frame is known once the panel shows; before, another window shows what the window system adds.
    QMargins frame = iWindow->isVisible() && iWindow->windowHandle() != nullptr
                         ? iWindow->windowHandle()->frameMargins()
                         : QMargins();
    // Before the window shows, the first visible top-level window with non-empty margins supplies
    // the frame; with none, the frame counts as zero.
    if (!iWindow->isVisible())
        for (const QWidget* shown : QApplication::topLevelWidgets())
            if (shown != iWindow && shown->isVisible() && shown->windowHandle() != nullptr &&
                !shown->windowHandle()->frameMargins().isNull()) {
                frame = shown->windowHandle()->frameMargins();
                break;
            }
    const int frameHeight = frame.top() + frame.bottom();
    // A panel too tall for the free area is shrunk to the free height minus the frame, but never
    // below its minimum height.
    if (iWindow->height() + frameHeight > free.height())
        iWindow->resize(iWindow->width(), std::max(free.height() - frameHeight, iWindow->minimumHeight()));
    const QSize outer = iWindow->size().grownBy(frame);
    // Leaving on either side snaps x to the free area's left. With a free width of 1920 from x 0
    // and an outer width of 442, origin x 1500 gives 1942 > 1920, so x becomes 0.
    if (origin.x() < free.left() || origin.x() + outer.width() > free.x() + free.width())
        origin.setX(free.left());
    // The outer max keeps the upper bound at or above the lower one, as std::clamp needs when the
    // panel is taller than the free area. With free top 25, height 1055 and outer height 560, y
    // 800 becomes 520.
    origin.setY(
        std::clamp(origin.y(), free.top(), std::max(free.top(), free.y() + free.height() - outer.height())));
    return origin;
}

void NGetInfo::ShowWindow(QPoint* position) {
    // Shown first so the panel's own frame margins exist. It is then checked again and raised to
    // the front.
    iWindow->show();
    // A frame of the panel's own, known only now, may be larger than the one it was placed with.
    if (position != nullptr) {
        iWindow->move(OnScreen(iWindow->pos()));
        *position = iWindow->pos();
    }
    iWindow->raise();
}

void NGetInfo::tact(int tab) {
    // An out-of-range tab, or a panel whose window was never built, is ignored.
    if (tab < 0 || tab > kTabImage || iWindow == nullptr)
        return;
    if (tab == kTabPermissions) {
        iCHMOD->setFocus();
    } else if (tab == kTabPreview) {
        // The item by its own bytes; its path's text where the panel has no item of its own.
        const std::string own = FSSpecPath(iFNameSpec);
        // The path is a QByteArray so a file name that is not valid text still opens.
        const QByteArray path =
            own.empty() ? QFile::encodeName(iPath->text()) : QByteArray::fromStdString(own);
        // The image is read only while the label holds no pixmap; PerformDragOperation clears it
        // so a new item is read again.
        if (iImage->pixmap().isNull()) {
            QFile file;
            if (OpenPreviewed(path, &file)) {
                QImage image = QImageReader(&file).read();
                // Only images larger than the box are scaled, keeping their aspect: 720 by 300
                // becomes 360 by 150. A null image has zero size and is never scaled.
                if (image.width() > kPreviewSize.width() || image.height() > kPreviewSize.height())
                    image = image.scaled(kPreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                if (!image.isNull())
                    iImage->setPixmap(QPixmap::fromImage(image));
            }
        }
        // If no image could be shown, the comma expression reads the file as text and then
        // switches to the text tab. kTabPreview equals kTabText, so tab 3 always goes through this
        // branch, while tab 4 given directly does not.
        tab = iImage->pixmap().isNull() ? (ReadFile(path), kTabText) : kTabImage;
    }
    QWidget* view = iViewsTab[tab];
    // Tabs 3 and 4 both check the preview button.
    for (QAction* action : iToolbar->actions())
        if (action->objectName() == QLatin1String(kToolItems[std::min(tab, kTabPreview)].identifier))
            action->setChecked(true);
    // Nothing to do when the view is already the shown one.
    if (view == iLastTab && iView->currentWidget() == view)
        return;
    iLastTab = view;
    iView->setCurrentWidget(view);
}

// ---- Life ----

void NGetInfo::CloseGetInfo() {
    if (iWasRemote) {
        // The pane left its server: what was read stays readable, nothing more can be asked of it.
        iBrowser = nullptr;
        // The flags are cleared so no running change or count is still treated as pending against
        // the pane that was dropped.
        iRemoteCalculating = iAttrSetting = iOGSetting = false;
        SetInterfaceForBackground();
        return;
    }
    // The close event then reaches eventFilter and WindowWillClose; the iClosing check avoids
    // closing a window already on its way out.
    if (iWindow != nullptr && !iClosing)
        iWindow->close();
}

void NGetInfo::WindowWillClose() {
    if (iClosing)
        return;
    // Set first so a second close event, or a CloseGetInfo during teardown, returns early.
    iClosing = true;
    RemoveTimers();
    // The pane would count on for a panel that is gone.
    if (iRemoteCalculating)
        StopRemoteTask();
    // The pane is told to stop reporting to this panel before the panel is deleted.
    if (NFileBrowser* pane = GetInfoPane())
        pane->UnregisterForGetInfo(this);
    // Deletion is deferred to the event loop because this runs inside the window's own close event
    // and the destructor deletes that window. While an owner or group change runs, deletion is
    // left to that change's return.
    if (!iSuperRunning)
        deleteLater();
}

void NGetInfo::RemoveTimers() {
    // Each timer is deleted and its member nulled, so the destructor's later call finds nothing
    // left to delete.
    for (QTimer** timer : {&iLocalCalcTimer, &iLocalAttrTimer, &iTimerDelay}) {
        delete *timer;
        *timer = nullptr;
    }
    iLocalCounter.reset();
    iLocalAttrSetter.reset();
}

bool NGetInfo::eventFilter(QObject* watched, QEvent* event) {
    if (watched != iWindow)
        return false;
    switch (event->type()) {
    // Not consumed: the filter returns false afterwards, so the window still closes normally.
    case QEvent::Close:
        WindowWillClose();
        break;
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // Drag-enter and drop are always consumed. They are accepted as copies only when
        // DroppedPath finds one existing local file.
        if (DraggingEntered(drag->mimeData())) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (PerformDragOperation(drop->mimeData())) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        break;
    }
    return false;
}

// ---- Drops and the original of a link ----

namespace {
// The one existing local file a drop carries; "" for anything else.
QString DroppedPath(const QMimeData* data) {
    // Anything but exactly one URL that names a local file yields an empty string.
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1 ||
        !data->urls().front().isLocalFile())
        return {};
    const QString path = data->urls().front().toLocalFile();
    struct stat info;
    // lstat does not follow links, so a link whose target is gone still counts as an existing
    // item.
    return lstat(path.toLocal8Bit().constData(), &info) == 0 ? path : QString();
}

} // namespace

std::unique_ptr<FileInfoClass> NGetInfo::EntryForPath(const QString& path) {
    FSSpec spec;
    const QByteArray bytes = path.toLocal8Bit();
    // A path that cannot become an FSSpec, or that lstat cannot read, gives no entry.
    if (!CPathToFSSpec(bytes.constData(), nullptr, &spec))
        return nullptr;
    struct stat info;
    UInt32 attrib = 0;
    if (lstat(bytes.constData(), &info) != 0)
        return nullptr;
    // A link is never followed, so a link to a folder becomes an alias entry; any other non-folder
    // gets no attribute bits.
    if (S_ISLNK(info.st_mode)) {
        attrib = kAttribAlias;
    } else if (S_ISDIR(info.st_mode)) {
        // A volume's root lies on another device than the folder holding it (the root folder holds itself).
        struct stat above;
        const QByteArray parent = QFileInfo(path).absoluteDir().absolutePath().toLocal8Bit();
        // A folder mounted on a different device from its parent is a volume root, and so is "/",
        // whose parent is itself with the same inode.
        const bool root = stat(parent.constData(), &above) == 0 &&
                          (above.st_dev != info.st_dev || above.st_ino == info.st_ino);
        attrib = root ? kAttribVolume | kAttribFolder : kAttribFolder;
    }
    // Size and node id come straight from lstat's st_size and st_ino.
    return std::make_unique<FileInfoClass>(&spec, spec.name.c_str(), UInt64(info.st_size), attrib, nullptr,
                                           "", UInt64(info.st_ino));
}

bool NGetInfo::DraggingEntered(const QMimeData* data) const {
    return !DroppedPath(data).isEmpty();
}

bool NGetInfo::PerformDragOperation(const QMimeData* data) {
    const QString path = DroppedPath(data);
    std::unique_ptr<FileInfoClass> entry = path.isEmpty() ? nullptr : EntryForPath(path);
    if (!entry)
        return false;
    // Read before InitWithFile runs, so a panel that was showing a preview shows the new item's
    // preview afterwards.
    const bool preview = iLastTab == iTextView || iLastTab == iImageView;
    // Stops any count or attribute change still running for the old item.
    RemoveTimers();
    iEdit->clear();
    // Clearing the old pixmap makes tact read the new file instead of reusing the old image.
    iImage->clear();
    // showInterface false keeps this window and only replaces what it shows.
    if (!InitWithFile(entry.get(), false, nullptr))
        return false;
    if (preview)
        tact(kTabPreview);
    return true;
}

void NGetInfo::ShowOrg() {
    // Only an item known to be a link has an original to show.
    if (!iHasAlias)
        return;
    // Built from the original's spec with zero size and attributes, then replaced by a full entry
    // when EntryForPath can still reach the original's path.
    FileInfoClass entry(&iAliasSpec, iAliasSpec.name.c_str(), 0, 0, nullptr, "", 0);
    if (std::unique_ptr<FileInfoClass> made = EntryForPath(QString::fromStdString(FSSpecPath(iAliasSpec))))
        entry = *made;
    // The new panel starts from this window's origin, so with x or y above 0 it opens 40 points to
    // the right. The new panel owns itself and is deleted once its window closes.
    QPoint position = iWindow->pos();
    (new NGetInfo)->InitWithFile(&entry, true, &position);
}
