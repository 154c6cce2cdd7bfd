/*
 * Builds the permission grid and keeps its boxes and octal field in step. NPermView lays the icons
 * along row 0 and column 0, the nine boxes by tag in rows and columns 1 to 3, and the field in row
 * 4, and reports box clicks as CellClicked. NPermService is handed those controls by Init and
 * converts both ways: boxes to field text and field text to boxes. Typing in the field updates the
 * boxes at once through controlTextDidChange, while box clicks reach ConvertButtonsToPermCode only
 * through whoever handles CellClicked. Every conversion goes through kBits and is flipped when
 * reversed.
 */
#include "window/NPermService.h"

#include "platform/appkit/NamedImages.h"
#include "window/NFormatedTextField.h"

#include <QCheckBox>
#include <QColor>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

#include <algorithm>

namespace {

constexpr int kIconSize = 16;
constexpr int kFieldWidth = 64;
// "0777" is the longest text that is a mode; anything longer is refused however it starts.
constexpr int kMaxDigits = 4;
// Digits beyond what any mode needs stop adding up here (as a parse that saturates), so no text overflows.
constexpr uint32_t kSaturated = 0xFFFFFF;

const char* const kHorizIconNames[] = {"perm_read", "perm_write", "perm_exec"};
const char* const kVertIconNames[] = {"perm_user", "perm_group", "perm_other"};

QString OctalText(uint16_t mode) {
    // The mode is masked to nine bits first, so the text is always three octal digits: 0644 gives
    // "644" and 5 gives "005".
    return QString::asprintf("%03o", unsigned(mode & NPermService::kPermBits));
}

} // namespace

NPermView::NPermView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("iPermView"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
        iHorizIcons[i] = new QLabel(this);
        iHorizIcons[i]->setObjectName(QStringLiteral("iHorizIcon%1").arg(i));
        iHorizIcons[i]->setAlignment(Qt::AlignCenter);
        grid->addWidget(iHorizIcons[i], 0, i + 1);
        iVertIcons[i] = new QLabel(this);
        iVertIcons[i]->setObjectName(QStringLiteral("iVertIcon%1").arg(i));
        iVertIcons[i]->setAlignment(Qt::AlignCenter);
        grid->addWidget(iVertIcons[i], i + 1, 0);
    }
    for (int tag = 0; tag < int(iMatrix.size()); ++tag) {
        QCheckBox* box = new QCheckBox(this);
        box->setObjectName(QStringLiteral("iMatrix%1").arg(tag));
        box->setProperty("tag", tag);
        iMatrix[tag] = box;
        // Tag 5 (group execute) lands in row 5/3+1 = 2 and column 5%3+1 = 3, the same order as
        // kBits.
        grid->addWidget(box, tag / 3 + 1, tag % 3 + 1, Qt::AlignCenter);
        // clicked comes only from the user's clicks, not from setCheckState, so filling the boxes
        // from a mode emits nothing.
        connect(box, &QCheckBox::clicked, this, [this, tag] { emit CellClicked(tag); });
    }
    iChmod = new QLineEdit(this);
    iChmod->setObjectName(QStringLiteral("iChmod"));
    iChmod->setFixedWidth(kFieldWidth);
    grid->addWidget(iChmod, 4, 1, 1, 3, Qt::AlignLeft);
    // Column 4 and row 5 take the spare space, which keeps the grid packed at the top left.
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(5, 1);
}

void NPermService::Init(const PermCells& matrix, QLineEdit* textF, const PermIcons& hi, const PermIcons& vi,
                        bool reverse) {
    iMatrix = matrix;
    iChmod = textF;
    iHorizIcons = hi;
    iVertIcons = vi;
    iReverse = reverse;
    // textEdited fires only on the user's edits, not on setText, so writing the field from the
    // boxes does not come back here.
    if (iChmod != nullptr)
        connect(iChmod, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    for (int i = 0; i < 3; ++i) {
        // Null cells are skipped, so a caller may leave icons out.
        if (iHorizIcons[i] != nullptr)
            iHorizIcons[i]->setPixmap(
                NamedImages::ImageNamed(QLatin1String(kHorizIconNames[i])).pixmap(kIconSize, kIconSize));
        if (iVertIcons[i] != nullptr)
            iVertIcons[i]->setPixmap(
                NamedImages::ImageNamed(QLatin1String(kVertIconNames[i])).pixmap(kIconSize, kIconSize));
    }
}

void NPermService::ConvertButtonsToPermCode() {
    const Qt::CheckState on = iReverse ? Qt::Unchecked : Qt::Checked;
    uint16_t mode = 0;
    // A mixed box matches neither state and adds nothing. E.g. with only owner read and write on,
    // mode is 0600 and the text "600".
    for (size_t tag = 0; tag < iMatrix.size(); ++tag)
        if (iMatrix[tag] != nullptr && iMatrix[tag]->checkState() == on)
            mode |= kBits[tag];
    if (iChmod != nullptr)
        iChmod->setText(OctalText(mode));
    // The field now holds a three-digit mode, so any red mark left from typing is cleared.
    SetFieldRed(false);
}

uint16_t NPermService::ConvertPermCodeToButtons(uint16_t mode, bool chmod) {
    mode &= kPermBits;
    for (size_t tag = 0; tag < iMatrix.size(); ++tag) {
        if (iMatrix[tag] == nullptr)
            continue;
        // One item has no mixed bits: a box that was mixed for several items becomes a plain one again.
        iMatrix[tag]->setTristate(false);
        const bool set = (mode & kBits[tag]) != 0;
        // set != iReverse: a set bit checks the box unless reversed, and a clear bit checks it
        // only when reversed.
        iMatrix[tag]->setCheckState(set != iReverse ? Qt::Checked : Qt::Unchecked);
    }
    if (chmod && iChmod != nullptr) {
        iChmod->setText(OctalText(mode));
        // Runs the new text back through GetPermValue so its red mark is recomputed. The boxes
        // come out the same, and passing false there stops any recursion.
        controlTextDidChange();
    }
    return mode;
}

void NPermService::ConvertPermCodeToButtons(uint16_t set, uint16_t some, bool chmod) {
    set &= kPermBits;
    some &= kPermBits;
    for (size_t tag = 0; tag < iMatrix.size(); ++tag) {
        if (iMatrix[tag] == nullptr)
            continue;
        // Tristate lets the user click a box back to mixed.
        iMatrix[tag]->setTristate(true);
        Qt::CheckState state = iReverse ? Qt::Checked : Qt::Unchecked;
        // A bit in set is on even if it is also in some. E.g. set 0644 and some 0022 make group
        // and others write mixed, and owner execute off.
        if ((set & kBits[tag]) != 0)
            state = iReverse ? Qt::Unchecked : Qt::Checked;
        else if ((some & kBits[tag]) != 0)
            state = Qt::PartiallyChecked;
        iMatrix[tag]->setCheckState(state);
    }
    if (chmod && iChmod != nullptr) {
        // Only the bits shared by every item appear in the field; mixed bits are left out.
        iChmod->setText(OctalText(set));
        SetFieldRed(false);
    }
}

void NPermService::GetPermValueSet(uint16_t* set, uint16_t* clear) const {
    const Qt::CheckState on = iReverse ? Qt::Unchecked : Qt::Checked;
    const Qt::CheckState off = iReverse ? Qt::Checked : Qt::Unchecked;
    uint16_t setBits = 0;
    // Every bit starts as kept, so bits that no box decides, including those above 0777, stay as
    // each item has them.
    uint16_t clearBits = kClearNothing;
    // E.g. owner read on, owner write off, the rest mixed: set is 0400 and clear is 0xFF7F, so an
    // item at 0640 becomes (0640 | 0400) & 0xFF7F = 0440.
    for (size_t tag = 0; tag < iMatrix.size(); ++tag) {
        if (iMatrix[tag] == nullptr)
            continue;
        const Qt::CheckState state = iMatrix[tag]->checkState();
        if (state == on)
            setBits |= kBits[tag];
        else if (state == off)
            clearBits &= uint16_t(~kBits[tag]);
    }
    if (set != nullptr)
        *set = setBits;
    if (clear != nullptr)
        *clear = clearBits;
}

uint16_t NPermService::GetPermValue(bool* valid) {
    // With no field the text is empty and the value 0.
    const QByteArray text = iChmod != nullptr ? iChmod->text().toUtf8() : QByteArray();
    uint32_t value = 0;
    qsizetype digits = 0;
    // Reads the leading octal digits only; an 8, a 9, a sign or a letter stops the loop, and
    // digits counts how far it got.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '7') {
        // Clamped at each step, so a long run of digits cannot wrap the 32-bit value.
        value = std::min<uint32_t>(value * 8 + uint32_t(text[digits] - '0'), kSaturated);
        ++digits;
    }
    // Every character must be an octal digit and there may be at most four of them, so "755x" and
    // "00755" are refused whatever the field check says.
    const bool ok = NFormatedTextField::ControlOctalField(iChmod, 0, kPermBits) && digits == text.size() &&
                    digits <= kMaxDigits;
    SetFieldRed(!ok);
    if (valid != nullptr)
        *valid = ok;
    // E.g. "1755x" reads as 01755 and is masked to 0755 for the boxes, while the field stays red.
    return uint16_t(value & kPermBits);
}

void NPermService::controlTextDidChange() {
    // Sets the boxes only; false leaves the text the user is typing untouched.
    ConvertPermCodeToButtons(GetPermValue(), false);
}

void NPermService::SetFieldRed(bool red) {
    NFormatedTextField::SetFieldValid(iChmod, !red);
}
