#include "foundation/sheets/NQuestion.h"

#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/LocalizeWidgets.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "ui_ErrorView.h"
#include "ui_Question.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kDefOK = QStringLiteral("BtnOK");
const QString kDefYes = QStringLiteral("BtnYes");
const QString kDefNo = QStringLiteral("BtnNo");
const QString kDefYesAll = QStringLiteral("BtnYesAll");
const QString kDefNoAll = QStringLiteral("BtnNoAll");

// Title keys a caller may override for the next sheet.
QString gOK = kDefOK;
QString gYes = kDefYes;
QString gNo = kDefNo;
QString gYesAll = kDefYesAll;
QString gNoAll = kDefNoAll;

constexpr int kIconSize = 64;
// The message's width when its words allow it, and what the panel adds around the icon and the text.
constexpr int kTextWidth = 380;
constexpr int kPanelChrome = 48;
constexpr int kWordSlack = 4;

// Where the buttons sit in the layout's button grid: the all-buttons above No and Yes, the rest below.
constexpr int kLowerRow = 1;
constexpr int kColumnAfterCancel = 1;
constexpr int kColumnNo = 4;

// The parameter goes where the text's first "%@", "%s" or "%1" stands, in one pass; "%%" is a percent sign.
QString ApplyFormat(const QString& format, const QString& arg) {
    return strings::FillFormat(format, {arg});
}

template <typename T> void Remove(T*& widget) {
    delete widget;
    widget = nullptr;
}

bool AutoClose() {
    const NPrefs* prefs = NPrefs::Shared();
    return prefs != nullptr && prefs->AutoClose();
}

} // namespace

QIcon NQuestion::ImageIcon(int icon) {
    QStyle* style = QApplication::style();
    switch (icon) {
    case kIconStop:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case kIconNote:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case kIconCaution:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    default:
        return {};
    }
}

void NQuestion::AttachPanel() {
    setParent(iWindow);
    LocalizeWidgets(iWindow);
    iWindow->SetButtonHandler([this](QAbstractButton* b) { ButtonPressed(b); });
    iWindow->ConnectTaggedButtons();
}

void NQuestion::SetIcon(const QIcon& icon) {
    if (iIcon != nullptr)
        iIcon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(kIconSize, kIconSize));
}

void NQuestion::InitWithNib() {
    iWindow = new SheetPanel();
    Ui::Question ui;
    ui.setupUi(iWindow);
    iMessage = ui.iMessage;
    iNoBt = ui.iNoBt;
    iYesBt = ui.iYesBt;
    iIcon = ui.iIcon;
    iResumeBt = ui.iResumeBt;
    iYesToAllBt = ui.iYesToAllBt;
    iNoToAllBt = ui.iNoToAllBt;
    iCancelBt = ui.iCancelBt;
    iCheck = ui.iCheck;
    AttachPanel();
    QObject::connect(iCheck, &QCheckBox::toggled, this, [this] { CheckChanged(); });
    // The layout's own icon: the application's, else the note icon.
    const QIcon app = QApplication::windowIcon();
    SetIcon(app.isNull() ? ImageIcon(kIconNote) : app);
}

void NQuestion::InitWithErrorNib() {
    iWindow = new SheetPanel();
    Ui::ErrorView ui;
    ui.setupUi(iWindow);
    iMessage = ui.iMessage;
    iYesBt = ui.iYesBt;
    iIcon = ui.iIcon;
    iErrorMsg = ui.iErrorMsg;
    AttachPanel();
    iWindow->SetCancelButton(iYesBt);
}

bool NQuestion::Create(unsigned buttons, int icon, bool check) {
    if (icon >= 0)
        SetIcon(ImageIcon(icon));
    else if (buttons != kQuestionOK)
        SetIcon(ImageIcon(kIconCaution));

    const bool continueWording = (buttons & kQuestionContinue) != 0;
    if (buttons == kQuestionOK || buttons == (kQuestionOK | kQuestionCancel))
        iYesBt->setText(LoadLocalized(gOK));
    else
        iYesBt->setText(LoadLocalized(continueWording ? QStringLiteral("BtnContinue") : gYes));

    iBrowse = false;
    iResumeBt->setText(LoadLocalized(QStringLiteral("BtnResume")));
    if ((buttons & kQuestionResume) == 0) {
        iResumeBt->setEnabled(false);
        if ((buttons & kQuestionResumeOff) == 0)
            Remove(iResumeBt);
    }

    if (buttons & kQuestionNo) {
        iNoBt->setText(LoadLocalized(gNo));
    } else if (buttons & kQuestionBrowse) {
        iNoBt->setText(LoadLocalized(QStringLiteral("BtnBrowse")));
        iBrowse = true;
    } else {
        Remove(iNoBt);
    }

    if (buttons & kQuestionYesToAll)
        iYesToAllBt->setText(LoadLocalized(continueWording ? QStringLiteral("BtnContinueAll") : gYesAll));
    else
        Remove(iYesToAllBt);
    if (buttons & kQuestionNoToAll)
        iNoToAllBt->setText(LoadLocalized(gNoAll));
    else
        Remove(iNoToAllBt);
    if ((buttons & kQuestionCancel) == 0)
        Remove(iCancelBt);

    if (!check)
        Remove(iCheck);
    else
        iCheck->setEnabled(true);

    // With both all-buttons the grid keeps Yes and No under them. With one, the upper row goes and that
    // button joins the lower row: in No's place when there is no No, else right after Cancel.
    QPushButton* single = nullptr;
    if ((iYesToAllBt == nullptr) != (iNoToAllBt == nullptr))
        single = iYesToAllBt != nullptr ? iYesToAllBt : iNoToAllBt;
    if (single != nullptr) {
        auto* grid = iWindow->findChild<QGridLayout*>(QStringLiteral("iButtonGrid"));
        grid->removeWidget(single);
        grid->addWidget(single, kLowerRow, iNoBt == nullptr ? kColumnNo : kColumnAfterCancel);
    }

    // No beside Cancel answers its own code, so a caller can tell skipping one item from stopping.
    if (iNoBt != nullptr && iCancelBt != nullptr && !iBrowse)
        SheetPanel::SetTag(iNoBt, kQuestionNoBesideCancel);
    iWindow->SetCancelButton(iCancelBt != nullptr ? iCancelBt : iBrowse ? nullptr : iNoBt);
    iWindow->adjustSize();
    return true;
}

bool NQuestion::CreateWithString(const QString& message, unsigned buttons, int icon, bool check) {
    if (!Create(buttons, icon, check))
        return false;
    iMessage->setText(message);
    FitMessage();
    return true;
}

void NQuestion::FitMessage() {
    const QScreen* screen =
        iWindow->screen() != nullptr ? iWindow->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // A label wraps only between words: a word wider than the label (a key's fingerprint, a long path) was
    // cut off. The text gets the width of its widest word, up to what the screen leaves beside the icon.
    const QFontMetrics metrics(iMessage->font());
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    int widestWord = 0;
    for (const QString& word : iMessage->text().split(blanks, Qt::SkipEmptyParts))
        widestWord =
            std::max(widestWord, metrics.horizontalAdvance(word) + 2 * iMessage->margin() + kWordSlack);
    const int widthLimit =
        std::max(iMessage->minimumWidth(), room.width() * 3 / 4 - kIconSize - kPanelChrome);
    const int width = std::clamp(std::max(widestWord, kTextWidth), iMessage->minimumWidth(), widthLimit);
    // A wrapped label is as high as its width makes it: sized from the layout's first guess, a message of
    // many lines lost its last ones below the buttons.
    const int height = iMessage->heightForWidth(width);
    const int heightLimit = std::max(kIconSize, room.height() * 2 / 3 - kPanelChrome);
    if (height <= heightLimit && widestWord <= widthLimit) {
        iMessage->setMinimumSize(width, height);
    } else {
        // Too long for the screen: the text scrolls, the buttons below it stay in sight.
        auto* column = iWindow->findChild<QVBoxLayout*>(QStringLiteral("iTextColumn"));
        auto* scroller = new QScrollArea();
        scroller->setObjectName(QStringLiteral("iMessageScroller"));
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidgetResizable(true);
        const int index = column->indexOf(iMessage);
        column->removeWidget(iMessage);
        iMessage->setMinimumSize(widestWord, 0);
        scroller->setWidget(iMessage);
        column->insertWidget(index, scroller);
        const int scrollBar = scroller->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        scroller->setMinimumSize(width + scrollBar, std::min(height, heightLimit));
    }
    iWindow->adjustSize();
}

void NQuestion::SetError(const QString& error, const QString& titleKey) {
    iErrorMsg->setReadOnly(false);
    iErrorMsg->setPlainText(error);
    iErrorMsg->setReadOnly(true);
    iMessage->setText(LoadLocalized(titleKey));
    SetIcon(ImageIcon(kIconStop));
}

void NQuestion::ButtonPressed(QAbstractButton* sender) {
    const int code = SheetPanel::Tag(sender);
    QPointer<SheetPanel> panel(iWindow);
    if (iSheet)
        NSApplication::endTimedSheet(panel.data(), code);
    else
        panel->done(code);
    // The completion may have closed the window and with it the panel and this object.
    if (panel.isNull())
        return;
    panel->hide();
    if (iSheet)
        panel->deleteLater();
}

void NQuestion::CheckChanged() {
    if (iCheckPtr != nullptr && iCheck != nullptr)
        *iCheckPtr = iCheck->isChecked();
}

void NQuestion::Begin(NQuestion* question, QWidget* window, SheetDidEnd didEnd) {
    if (window == nullptr) {
        // Without a window the question is still answered, application-modal.
        question->iSheet = false;
        const int code = NSApplication::runModalForWindow(question->iWindow);
        delete question->iWindow;
        if (didEnd)
            didEnd(code);
        return;
    }
    NSApplication::BringToFront(window);
    if (AutoClose())
        NSApplication::beginTimedSheet(question->iWindow, window, std::move(didEnd));
    else
        NSApplication::beginSheet(question->iWindow, window, std::move(didEnd));
}

void NQuestion::ShowSheet(const QString& message, unsigned buttons, int icon, QWidget* window,
                          SheetDidEnd didEnd) {
    if (message.isNull())
        return;
    auto* question = new NQuestion();
    question->InitWithNib();
    question->iSheet = true;
    question->CreateWithString(message, buttons, icon, false);
    Begin(question, window, std::move(didEnd));
    SetButtonsTextDef();
}

void NQuestion::ShowSheetFromRes(const QString& key, const QString& param, unsigned buttons, int icon,
                                 QWidget* window, SheetDidEnd didEnd) {
    ShowSheet(FormatMessageNS(key, param), buttons, icon, window, std::move(didEnd));
}

void NQuestion::ShowCheckSheet(const QString& key, unsigned buttons, const char* param, int icon, bool* check,
                               QWidget* window, SheetDidEnd didEnd) {
    if (key.isNull())
        return;
    const QString message = FormatMessage(key, param);
    if (message.isNull())
        return;
    auto* question = new NQuestion();
    question->InitWithNib();
    question->iSheet = true;
    question->iCheckPtr = check;
    question->CreateWithString(message, buttons, icon, true);
    if (check != nullptr)
        question->iCheck->setChecked(*check);

    QPointer<QWidget> win(window);
    if (window != nullptr) {
        NSApplication::BringToFront(window);
        // Follow the sheet the window shows now.
        NSApplication::runModalForSheet(window);
        if (win.isNull()) {
            delete question->iWindow;
            return;
        }
    }
    Begin(question, win.data(), std::move(didEnd));
}

void NQuestion::ShowErrorSheet(const QString& error, const QString& titleKey, QWidget* window) {
    if (error.isNull())
        return;
    auto* question = new NQuestion();
    question->InitWithErrorNib();
    question->SetError(error, titleKey);
    question->iSheet = true;
    Begin(question, window, {});
}

int NQuestion::ShowQuest(const QString& message, unsigned buttons, int icon) {
    if (message.isNull())
        return kSheetNo;
    auto* question = new NQuestion();
    question->InitWithNib();
    question->CreateWithString(message, buttons, icon, false);
    const int code = NSApplication::runModalForWindow(question->iWindow);
    delete question->iWindow;
    return code;
}

QString NQuestion::FormatMessage(const QString& key, const char* param) {
    if (key.isNull())
        return {};
    if (param == nullptr)
        return key;
    return ApplyFormat(LoadLocalized(key), QString::fromUtf8(param));
}

QString NQuestion::FormatMessageNS(const QString& key, const QString& param) {
    if (key.isNull())
        return {};
    return ApplyFormat(LoadLocalized(key), param.isNull() ? QStringLiteral("(null)") : param);
}

void NQuestion::SetButtonOKTemp(const QString& okKey) {
    gOK = okKey;
}

void NQuestion::SetButtonsTextTemp(const QString& yesKey, const QString& noKey, const QString& yesAllKey,
                                   const QString& noAllKey) {
    if (!yesKey.isNull())
        gYes = yesKey;
    if (!noKey.isNull())
        gNo = noKey;
    if (!yesAllKey.isNull())
        gYesAll = yesAllKey;
    if (!noAllKey.isNull())
        gNoAll = noAllKey;
}

void NQuestion::SetButtonsTextDef() {
    gOK = kDefOK;
    gYes = kDefYes;
    gNo = kDefNo;
    gYesAll = kDefYesAll;
    gNoAll = kDefNoAll;
}
