#include "addressbook/GetRdvParam.h"

namespace {

constexpr int kMinimumLength = 14;
constexpr int kFieldWidth = 5;
constexpr int kFirstFieldAt = 4;
constexpr int kSecondFieldAt = 9;
constexpr int kAuthorizeAt = 14;

// The leading decimal digits of the field, after leading blanks; 0 when there are none.
int FieldNumber(const QString& spec, int at) {
    const QString field = spec.mid(at, kFieldWidth).trimmed();
    int value = 0;
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

int GetRdvParam(const QString& spec, int param) {
    if (spec.size() < kMinimumLength)
        return 0;
    switch (param) {
    case 1:
        return FieldNumber(spec, kFirstFieldAt);
    case 2:
        return FieldNumber(spec, kSecondFieldAt);
    case 3:
        // A text of exactly 14 characters has no flag character.
        return spec.size() > kAuthorizeAt && spec.at(kAuthorizeAt) == QLatin1Char('A') ? 1 : 0;
    default:
        return 0;
    }
}
