#pragma once
// The two-line display value of a server or list entry, as text plus the style a list draws it in.

#include <QDateTime>
#include <QString>

struct NNameAddress {
    QString title;  // the name, or the address when the name is empty
    QString detail; // the address or the last connection's date, and the remote folder

    // The first line in the bold system font of 12 points, the second in the system font of 9 points, dark
    // grey.
    static constexpr int kTitlePointSize = 12;
    static constexpr bool kTitleBold = true;
    static constexpr int kDetailPointSize = 9;
    static constexpr unsigned kDetailRgb = 0x555555;

    QString text() const { return title + QLatin1Char('\n') + detail; }

    // The first line and the address as second line.
    static NNameAddress Make(const QString& name, const QString& address);
    // The user's medium date and time: "Dec 12, 2026, 11:05 PM" in English.
    static QString FormatDate(const QDateTime& date);
};
