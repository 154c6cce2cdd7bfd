#include "window/NTabs.h"

#include "document/DocumentConstants.h"
#include "foundation/files/FileManager.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <cmath>

namespace {
constexpr int kButtonHeight = 24;
constexpr int kOverlap = 16;
// The first colour of the palette: every side's first tab has it.
const QColor kFirstTabColor = QColor::fromRgbF(0.0f, 0.35f, 1.0f);

QString DisplayName(const QString& path) {
    if (QDir::cleanPath(path) == QDir::rootPath())
        return QStringLiteral("/");
    return QFileInfo(QDir::cleanPath(path)).fileName();
}
} // namespace

NDragSwitchButton::NDragSwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void NDragSwitchButton::SetImage(const QImage& image) {
    iImage = image;
    update();
}

QSize NDragSwitchButton::sizeHint() const {
    return size();
}

void NDragSwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, iImage);
}

NTabs::NTabs() = default;

NTabs::~NTabs() {
    // The views go before the strip's widgets they show in.
    iTabArray.clear();
    delete iStrip.data();
}

QScrollArea* NTabs::Strip() {
    if (iStrip == nullptr) {
        iStrip = new QScrollArea;
        iStrip->setFrameShape(QFrame::NoFrame);
        iStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        iStrip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        iStrip->setFixedHeight(kButtonHeight);
        iStrip->setWidgetResizable(false);
        iStrip->viewport()->setAutoFillBackground(false);
        iButtons = new QWidget;
        iButtons->setFixedSize(1, kButtonHeight);
        iStrip->setWidget(iButtons);
        QObject::connect(iStrip->horizontalScrollBar(), &QScrollBar::valueChanged, iStrip,
                         [this] { CheckEnableNav(); });
    }
    return iStrip;
}

void NTabs::SetSide(int side, QStackedWidget* tabView, QWidget* nav, WndController* target, QMenu* menu,
                    NTabs* opposite, QStackedWidget* statusView) {
    iSide = side;
    iTabView = tabView;
    iNavView = nav;
    iTarget = target;
    iCtxMenu = menu;
    iOppositeTab = opposite;
    iTabView2 = statusView;
    Strip();
}

QString NTabs::TruncatedTitle(const QString& title) {
    if (title.size() < 22)
        return title;
    // The cut never falls between the two halves of one character.
    const int kept = title.at(19).isHighSurrogate() ? 19 : 20;
    return QStringLiteral("%1...").arg(title.left(kept));
}

int NTabs::ButtonWidthForTitle(const QString& title) {
    const int text = NBrowserView::GetTextLength(title.isEmpty() ? QStringLiteral("-") : title);
    if (text <= 0)
        return 0;
    const int rounded = (text + 4) / 5 * 5;
    return std::max(rounded + 51, 80);
}

NDragSwitchButton* NTabs::CreateTabButton(const QString& title, int x, int* width) {
    const int buttonWidth = ButtonWidthForTitle(title);
    if (buttonWidth == 0)
        return nullptr;
    auto* button = new NDragSwitchButton(iButtons);
    button->setGeometry(x, 0, buttonWidth, kButtonHeight);
    button->setToolTip(title);
    QObject::connect(button, &QAbstractButton::pressed, button, [this, button] { TabPressed(button); });
    *width = buttonWidth;
    return button;
}

NFileBrowser* NTabs::AddTab(const QString& title, bool local, const QString& path) {
    return AddTab(title, local, path, nullptr);
}

NFileBrowser* NTabs::AddTab(const QString& title, bool local, const QString& path, const QColor* color) {
    Strip();
    QString tabTitle = title;
    QString tabPath = path;
    if (local) {
        if (tabPath.isEmpty())
            tabPath = QDir::homePath();
        const QString name = DisplayName(tabPath);
        if (!name.isEmpty())
            tabTitle = name;
    }
    tabTitle = TruncatedTitle(tabTitle);
    iLastTabX -= kOverlap;
    int width = 0;
    NDragSwitchButton* button = CreateTabButton(tabTitle, iLastTabX, &width);
    if (button == nullptr) {
        iLastTabX += kOverlap;
        return nullptr;
    }
    auto view = std::make_unique<NBrowserView>();
    if (!view->InitWithTarget(iTarget, iCtxMenu, iSide, local, tabPath) || view->FBrowser() == nullptr) {
        delete button;
        iLastTabX += kOverlap;
        return nullptr;
    }
    iButtons->setFixedWidth(iButtons->width() + width);
    NFileBrowser* pane = view->FBrowser();
    view->setPIdleIcon(local ? NamedImages::ImageNamed(QStringLiteral("comp")) : QIcon());
    view->SetUp(button, tabTitle, width, color ? *color : kFirstTabColor);
    pane->iTabs = this;
    // The browser view takes the place of the side's first (and only) tab view page.
    if (iTabView != nullptr)
        iTabView->addWidget(view->iView);
    if (iTabView2 != nullptr)
        iTabView2->addWidget(view->iStatView);
    iTabArray.push_back(std::move(view));
    button->show();
    SetSelectedTab(button);
    iLastTabX += width;
    CheckEnableNav();
    SetThemeButton();
    return pane;
}

NBrowserView* NTabs::TabAt(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return iTabArray[static_cast<size_t>(index)].get();
}

NBrowserView* NTabs::SelectedTab() const {
    return TabAt(iSelectedTab);
}

QList<NFileBrowser*> NTabs::Browsers() const {
    QList<NFileBrowser*> panes;
    for (const auto& view : iTabArray)
        if (view->FBrowser() != nullptr)
            panes.append(view->FBrowser());
    return panes;
}

bool NTabs::AreThereAnyRemoteBrowsers() const {
    for (NFileBrowser* pane : Browsers())
        if (pane->Type() == kPaneRemote)
            return true;
    return false;
}

NBrowserView* NTabs::ViewForBrowser(NFileBrowser* browser) const {
    for (const auto& view : iTabArray)
        if (view->FBrowser() == browser)
            return view.get();
    return nullptr;
}

QString NTabs::SetTitleForTabWithBrowser(NFileBrowser* browser, const QString& title) {
    if (browser == nullptr)
        return {};
    NBrowserView* view = ViewForBrowser(browser);
    if (view == nullptr) {
        iTabs[browser].title = title;
        return {};
    }
    const bool local = browser->Type() == kPaneLocal;
    QString shown = title;
    if (local) {
        const QString name = DisplayName(title);
        if (!name.isEmpty())
            shown = name;
    }
    shown = TruncatedTitle(shown);
    NDragSwitchButton* old = view->Button();
    const int x = old ? old->x() : 0;
    int width = 0;
    NDragSwitchButton* button = CreateTabButton(shown, x, &width);
    if (button == nullptr)
        return {};
    const int shift = width - view->TabWidth();
    const QString previous = view->Title();
    delete old;
    view->SetUp(button, shown, width, view->Color());
    if (local) {
        view->setPIdleIcon(NamedImages::ImageNamed(QStringLiteral("comp")));
    } else {
        const int protocol = browser->iConnectInfo ? browser->iConnectInfo->protocol : 0;
        view->setPIdleIcon(NamedImages::ImageNamed(protocol == 1 ? QStringLiteral("sftp_icon")
                                                                 : QStringLiteral("ftpserver_icon")));
    }
    iButtons->setFixedWidth(iButtons->width() + shift);
    button->show();
    const int index = static_cast<int>(
        std::find_if(iTabArray.begin(), iTabArray.end(), [view](const auto& v) { return v.get() == view; }) -
        iTabArray.begin());
    for (int i = index + 1; i < Count(); ++i)
        if (NDragSwitchButton* later = TabAt(i)->Button())
            later->move(later->x() + shift, 0);
    iLastTabX += shift;
    view->setPDimm(iDimm);
    view->setPSelected(index == iSelectedTab);
    view->Refresh();
    CheckEnableNav();
    if (iTarget != nullptr)
        iTarget->SetWindowTitle();
    return previous;
}

QString NTabs::TitleForBrowser(NFileBrowser* browser) const {
    if (NBrowserView* view = ViewForBrowser(browser))
        return view->Title();
    return iTabs.value(browser).title;
}

bool NTabs::IsBusy(NFileBrowser* browser) const {
    if (NBrowserView* view = ViewForBrowser(browser))
        return view->IsBusy();
    return iTabs.value(browser).busy;
}

void NTabs::SetBusyTab(bool busy, NFileBrowser* browser) {
    if (browser == nullptr)
        return;
    if (NBrowserView* view = ViewForBrowser(browser))
        view->SetBusy(busy);
    else
        iTabs[browser].busy = busy;
}

QAbstractButton* NTabs::SetSelectedTab(QAbstractButton* button) {
    int index = -1;
    for (int i = 0; i < Count(); ++i)
        if (TabAt(i)->Button() == button)
            index = i;
    if (index < 0)
        return button;
    // The selected button lies over its neighbours; each other overlaps the one further from it.
    for (int i = 0; i < index; ++i)
        TabAt(i)->Button()->raise();
    for (int i = Count() - 1; i >= index; --i)
        TabAt(i)->Button()->raise();
    if (NBrowserView* previous = SelectedTab())
        previous->setPSelected(false);
    iSelectedTab = index;
    NBrowserView* view = TabAt(index);
    view->setPSelected(true);
    view->Refresh();
    if (iTarget != nullptr)
        iTarget->SetActiveBrowser(view, iSide);
    if (iTabView != nullptr)
        iTabView->setCurrentWidget(view->iView);
    if (iTabView2 != nullptr)
        iTabView2->setCurrentWidget(view->iStatView);
    if (iStrip != nullptr)
        iStrip->update();
    return button;
}

void NTabs::TabPressed(QAbstractButton* button) {
    SetSelectedTab(button);
    if (NBrowserView* view = SelectedTab(); view != nullptr && view->Outline() != nullptr)
        view->Outline()->setFocus(Qt::MouseFocusReason);
}

void NTabs::DimmTabs(bool dimm) {
    iDimm = dimm;
    for (int i = 0; i < Count(); ++i) {
        TabAt(i)->setPDimm(dimm);
        TabAt(i)->setPSelected(i == iSelectedTab);
    }
}

void NTabs::SetPathSelector(bool show) {
    for (const auto& view : iTabArray)
        view->SetPathSelector(show);
}

int NTabs::ComboUpSpace() const {
    const NBrowserView* first = TabAt(0);
    if (first == nullptr || first->iFilter == nullptr || first->iCombo == nullptr)
        return 4;
    return first->iFilter->x() - first->iCombo->geometry().right() - 1;
}

void NTabs::CheckEnableNav() {
    if (iNavView == nullptr || iStrip == nullptr)
        return;
    const int visibleX = iStrip->horizontalScrollBar()->value();
    const int visibleWidth = iStrip->viewport()->width();
    for (QAbstractButton* button : iNavView->findChildren<QAbstractButton*>()) {
        switch (ObjectTag(button)) {
        case 1:
            button->setEnabled(visibleX > 0);
            break;
        case 2:
            button->setEnabled(iButtons && iButtons->width() > visibleX + visibleWidth);
            break;
        case 3:
            button->setEnabled(Count() > 1);
            break;
        default:
            break;
        }
    }
}
