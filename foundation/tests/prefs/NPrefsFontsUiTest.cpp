// The panes' fonts made from the stored family and size, against the fonts this machine really has.
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/TestHome.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

// An installed family other than the list's default one, so taking it shows.
QString InstalledFamily() {
    const QString listFamily = QApplication::font("QAbstractItemView").family();
    for (const QString& family : QFontDatabase::families())
        if (family != listFamily && !QFontDatabase::isPrivateFamily(family))
            return family;
    return {};
}

TEST(NPrefsFonts, StoredFamilyAndSizeOrTheListFontWhenTheFamilyIsMissing) {
    const QString installed = InstalledFamily();
    if (installed.isEmpty())
        GTEST_SKIP() << "one font family only on this machine";
    const QFont list = QApplication::font("QAbstractItemView");
    struct Case {
        const char* what;
        QString family;
        float size;
        QString wantFamily;
        qreal wantPoints;
    } cases[] = {
        {"installed family, its size", installed, 15, installed, 15},
        {"installed family, fractional size", installed, 10.5f, installed, 10.5},
        {"installed family, no size", installed, 0, installed, list.pointSizeF()},
        {"missing family (the factory default)", QStringLiteral("Lucida Grande"), 12, list.family(),
         list.pointSizeF()},
        {"missing family, other size", QStringLiteral("No Such Family 7"), 20, list.family(), list.pointSizeF()},
        {"no family", QString(), 14, list.family(), list.pointSizeF()},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A generic family the font chooser lists, though QFontDatabase::hasFamily does not know it.
    for (const QString generic : {QStringLiteral("Monospace"), QStringLiteral("Serif")})
        if (generic != list.family() && QFontDatabase::families().contains(generic)) {
            all.push_back({"a generic family the chooser offers", generic, 13, generic, 13});
            break;
        }
    UserDefaults defaults(QString::fromStdString(testenv::TemporaryHome()) + "/pane-fonts.plist");
    NPrefs prefs(defaults);
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        prefs.SetLBrwsFont(c.family, c.size, kPrefsBlack);
        prefs.SetRBrwsFont(c.family, c.size, kPrefsBlack);
        for (const QFont& font : {prefs.LBrwsFont(), prefs.RBrwsFont()}) {
            EXPECT_EQ(font.family(), c.wantFamily);
            EXPECT_DOUBLE_EQ(font.pointSizeF(), c.wantPoints);
            // What is drawn is that family, not a substitute.
            EXPECT_EQ(QFontInfo(font).family(), QFontInfo(QFont(c.wantFamily)).family());
        }
    }
    // The two sides are independent.
    prefs.SetLBrwsFont(installed, 15, kPrefsBlack);
    prefs.SetRBrwsFont(QStringLiteral("Lucida Grande"), 12, kPrefsBlack);
    EXPECT_EQ(prefs.LBrwsFont().family(), installed);
    EXPECT_EQ(prefs.RBrwsFont().family(), list.family());
}

} // namespace
