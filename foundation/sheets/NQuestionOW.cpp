/*
 * Fills a conflict sheet from a description list and keeps its replace button, new-name field and
 * apply-to-all box in step. After InitWithNib, the caller sets the message, button set and whether
 * a new name is allowed. Each change to the field or the box runs NewNameChanged, which retitles
 * the tag-1 button and enables it only for a usable name. A press is checked against the same rule
 * and turned into an answer code by AnswerFor before End closes the sheet. The state all steps
 * share is iName, iAllowNewName and the box's checked flag.
 */
#include "foundation/sheets/NQuestionOW.h"

#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "ui_QuestionOW.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace {

QString Localized(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// A missing or non-text item reads as "?".
QString ItemText(const QVariantList& description, int index) {
    const QVariant& item = description.at(index);
    return item.typeId() == QMetaType::QString ? item.toString() : QStringLiteral("?");
}

// The two sides of a conflict by its direction letter: first the side the incoming item comes from.
struct Sides {
    const char* first;
    const char* second;
};
// A letter outside D, U, L and R, including the "?" that ItemText gives for a non-text item, falls
// to the last pair.
Sides SidesFor(const QString& letter) {
    if (letter == QLatin1String("D"))
        return {"RemoteStr", "LocalStr"};
    if (letter == QLatin1String("U"))
        return {"LocalStr", "RemoteStr"};
    // Both sides on one kind of disk: the words tell the incoming item from the one already there.
    if (letter == QLatin1String("L"))
        return {"LocalInStr", "LocalThereStr"};
    if (letter == QLatin1String("R"))
        return {"RemoteInStr", "RemoteThereStr"};
    return {"ZipStr", "LocalStr"};
}

// Turning red off sets the application palette's colour for this label, so an earlier red mark is
// undone when the sheet is reused.
void SetRed(QLabel* label, bool red) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     red ? QColor(Qt::red) : QApplication::palette(label).color(QPalette::WindowText));
    label->setPalette(palette);
}

} // namespace

// Example: tag kSkip (8) with the box on answers kSkipAll (16); tag kReplace (1) with the box off
// and a changed name answers kRename (0). Tags without an all-form pass through unchanged.
int NQuestionOW::AnswerFor(int tag, bool applyToAll, bool nameChanged) {
    if (applyToAll) {
        switch (tag) {
        case kReplace:
            return kReplaceAll;
        case kSkip:
            return kSkipAll;
        case kResume:
            return kResumeAll;
        case kStop:
            return kStopAll;
        default:
            return tag;
        }
    }
    return tag == kReplace && nameChanged ? kRename : tag;
}

// Checks run in this order, so one name gets one key; a name with both a slash and a NUL reports
// the slash. The key is shown through LoadLocalized in NewNameChanged.
QString NQuestionOW::NameProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("NameEmptyErr");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("NameDotsErr");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("NameSlashErr");
    if (name.contains(QChar(0)))
        return QStringLiteral("NameNulErr");
    return {};
}

void NQuestionOW::InitWithNib() {
    NSheet::InitWithNib();
    // The widgets belong to iWindow after setupUi, so the pointers copied below stay valid when
    // the local ui goes away.
    Ui::QuestionOW ui;
    ui.setupUi(iWindow);
    iCheck = ui.iCheck;
    iReplaceBt = ui.iReplaceBt;
    iResumeBt = ui.iResumeBt;
    iSkipBt = ui.iSkipBt;
    iMessage1 = ui.iMessage1;
    iMessage2 = ui.iMessage2;
    iIcon = ui.iIcon;
    iMessage = ui.iMessage;
    iSize1 = ui.iSize1;
    iSize2 = ui.iSize2;
    iDate1 = ui.iDate1;
    iDate2 = ui.iDate2;
    iNameProblem = ui.iNameProblem;
    iNewName = ui.iNewName;
    // A timed sheet reads the box when it answers by itself.
    SheetPanel::SetTag(iCheck, kTagApplyToAllCheck);
    AttachPanel();
    iIcon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    iNameProblem->hide();
    const NPrefs* prefs = NPrefs::Shared();
    // Without shared preferences the box starts unchecked.
    iCheck->setChecked(prefs != nullptr && prefs->QOWCheck());
    QObject::connect(iCheck, &QCheckBox::toggled, this, [this](bool on) { ApplyForAll(on); });
    QObject::connect(iNewName, &QLineEdit::textChanged, this, [this] { NewNameChanged(); });
    // The box was set before the toggled connection existed, so the field's state for the starting
    // value is applied here by hand.
    ApplyForAll(iCheck->isChecked());
}

bool NQuestionOW::SetMessage(const QString& format, const QVariantList& description, const QString& folder) {
    // Checked before anything is written, so a short list leaves the sheet as it was.
    if (description.size() < kDescriptionItems)
        return false;
    iName = ItemText(description, 0);
    // "%@" or "%1" takes the name, the second "%@" or "%2" the folder.
    iMessage->setText(strings::FillFormat(format, {strings::ShownName(iName), strings::ShownName(folder)}));
    iNewName->setText(iName);
    const Sides sides = SidesFor(ItemText(description, 5));
    iMessage1->setText(Localized(sides.first));
    iMessage2->setText(Localized(sides.second));
    iSize1->setText(ItemText(description, 1));
    iSize2->setText(ItemText(description, 2));
    iDate1->setText(ItemText(description, 3));
    iDate2->setText(ItemText(description, 4));
    // The texts are compared, not the values behind them: "12 KB" against "14 KB" marks both sizes
    // red, and two non-text items both read "?" and stay plain.
    const bool sizesDiffer = iSize1->text() != iSize2->text();
    const bool datesDiffer = iDate1->text() != iDate2->text();
    SetRed(iSize1, sizesDiffer);
    SetRed(iSize2, sizesDiffer);
    SetRed(iDate1, datesDiffer);
    SetRed(iDate2, datesDiffer);
    // iName has just changed, and the rename test compares the field with it, so the button title
    // and problem line are recomputed here.
    NewNameChanged();
    return true;
}

void NQuestionOW::SetButtons(unsigned buttons) {
    // kResumeAllowed wins when both bits are set.
    if (buttons & kResumeAllowed) {
        // Return replaces; resume is only ever clicked.
        iResumeBt->setEnabled(true);
        iResumeBt->setShortcut(QKeySequence());
        iResumeBt->setVisible(true);
        iReplaceBt->setDefault(true);
        return;
    }
    iResumeBt->setEnabled(false);
    // Example: 0x80 shows resume disabled; 0 hides it.
    iResumeBt->setVisible((buttons & kResumeShownOff) != 0);
}

void NQuestionOW::SetAllowNewName(bool allow) {
    iAllowNewName = allow;
    iNewName->setEnabled(allow && !iCheck->isChecked());
    iNewName->setVisible(allow);
    // The label is optional in the layout; without it only the field is shown or hidden.
    if (auto* label = iWindow->findChild<QLabel*>(QStringLiteral("iNewNameLabel")))
        label->setVisible(allow);
    NewNameChanged();
}

void NQuestionOW::ApplyForAll(bool on) {
    // One name cannot be right for every conflict: the field shows the conflicting name again.
    if (on)
        iNewName->setText(iName);
    iNewName->setEnabled(iAllowNewName && !on);
    NewNameChanged();
}

void NQuestionOW::NewNameChanged() {
    const QString typed = iNewName->text();
    // Same rename rule as ButtonPressed; the two must stay alike, or the title would promise a
    // rename the press does not make.
    const bool renaming = iAllowNewName && !iCheck->isChecked() && typed != iName;
    iReplaceBt->setText(Localized(renaming ? "NewName" : "BtnReplace"));
    // Example: clearing the field gives "NameEmptyErr", which disables the button and shows the
    // problem line. Without a rename no check runs, so replace stays pressable.
    const QString problem = renaming ? NameProblem(typed) : QString();
    iReplaceBt->setEnabled(problem.isNull());
    iNameProblem->setText(problem.isNull() ? QString() : LoadLocalized(problem));
    iNameProblem->setVisible(!problem.isNull());
}

void NQuestionOW::ButtonPressed(QAbstractButton* sender) {
    const int tag = SheetPanel::Tag(sender);
    const bool applyToAll = iCheck->isChecked();
    const QString typed = iNewName->text();
    // Only the tag-1 button can rename; skip or stop with an edited field answers the plain tag.
    const bool renamed = iAllowNewName && !applyToAll && tag == kReplace && typed != iName;
    // The button is disabled for such a name; a click that comes anyway is no rename.
    if (renamed && !NameProblem(typed).isNull())
        return;
    if (renamed)
        iName = typed;
    // Saved only once the sheet really ends, so the next conflict sheet's InitWithNib starts the
    // box as it was left.
    if (NPrefs* prefs = NPrefs::Shared())
        prefs->SetQOWCheck(applyToAll);
    End(AnswerFor(tag, applyToAll, renamed));
}
