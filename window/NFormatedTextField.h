#pragma once
// Checks of numeric text fields as the user types: the field's background turns red while its text is no
// number of the field's base within the field's range, and white again once it is.

#include <QtGlobal>

class QLineEdit;

class NFormatedTextField {
public:
    // Each answers whether the text is valid and colours the field accordingly (a null field: false).
    static bool ControlOctalField(QLineEdit* field, qint64 min, qint64 max);
    static bool ControlNumberField(QLineEdit* field, qint64 min, qint64 max);

    // The text's verdict alone: a number of the base with nothing after it, within min..max (inclusive).
    static bool IsValidNumber(const QString& text, int base, qint64 min, qint64 max);
    // Red for an invalid field, white for a valid one.
    static void SetFieldValid(QLineEdit* field, bool valid);
};
