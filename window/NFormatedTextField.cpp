#include "window/NFormatedTextField.h"

#include <QColor>
#include <QLineEdit>
#include <QPalette>

#include <algorithm>

namespace {

// Light enough that the digits stay readable on it.
const QColor kRedField(255, 140, 140);

bool ControlField(QLineEdit* field, int base, qint64 min, qint64 max) {
    if (field == nullptr)
        return false;
    const bool valid = NFormatedTextField::IsValidNumber(field->text(), base, min, max);
    NFormatedTextField::SetFieldValid(field, valid);
    return valid;
}

} // namespace

bool NFormatedTextField::ControlOctalField(QLineEdit* field, qint64 min, qint64 max) {
    return ControlField(field, 8, min, max);
}

bool NFormatedTextField::ControlNumberField(QLineEdit* field, qint64 min, qint64 max) {
    return ControlField(field, 10, min, max);
}

bool NFormatedTextField::IsValidNumber(const QString& text, int base, qint64 min, qint64 max) {
    qsizetype at = 0;
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        ++at;
    const qsizetype first = at;
    // Saturates far beyond any field's range, so a long run of digits cannot overflow into it.
    constexpr qint64 kSaturated = qint64(1) << 48;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const int digit = text.at(at).digitValue();
        if (digit < 0 || digit >= base || text.at(at).unicode() > 0x7f)
            break;
        value = std::min(value * base + digit, kSaturated);
    }
    // No digits at all, or anything after them (a space, a sign, a letter, an 8 in an octal field).
    if (at == first || at != text.size())
        return false;
    if (negative)
        value = -value;
    return value >= min && value <= max;
}

void NFormatedTextField::SetFieldValid(QLineEdit* field, bool valid) {
    if (field == nullptr)
        return;
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, valid ? QColor(Qt::white) : kRedField);
    // Dark on either background, whatever the desktop's colours.
    palette.setColor(QPalette::Text, Qt::black);
    field->setPalette(palette);
}
