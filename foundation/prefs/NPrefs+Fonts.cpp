// The panes' fonts as fonts rather than stored names. This part of the preferences object needs the font
// database, so it is built with the window-side foundation and engine code stays on Qt Core.
#include "foundation/prefs/NPrefs.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace {

// A family this machine lacks would not fail: the font system would quietly substitute one of its own at
// the stored size, so panes of one window could differ. A missing family gives the font item views get by
// default, at its own size.
QFont PaneFont(const QString& family, float size) {
    QFont font = QApplication::font("QAbstractItemView");
    // The font chooser also offers the desktop's generic families ("Serif", "Monospace"), which hasFamily
    // does not count as installed.
    if (family.isEmpty() || (!QFontDatabase::hasFamily(family) &&
                             !QFontDatabase::families().contains(family, Qt::CaseInsensitive)))
        return font;
    font.setFamily(family);
    if (size > 0)
        font.setPointSizeF(size);
    return font;
}

} // namespace

QFont NPrefs::LBrwsFont() const {
    return PaneFont(LBrwsFontName(), LBrwsFontSize());
}

QFont NPrefs::RBrwsFont() const {
    return PaneFont(RBrwsFontName(), RBrwsFontSize());
}
