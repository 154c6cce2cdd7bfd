#pragma once
// Images found by name: files <name>.png (or .tif where Qt reads it) in the application's image folder, or
// images the program registered under a name. Buttons remember the names of their images, which Qt's icons
// do not, so theme code can derive one image name from another.

#include <QIcon>
#include <QString>
#include <QStringList>

class QAbstractButton;

class NamedImages {
public:
    // The image of that name; a null icon when there is none.
    static QIcon ImageNamed(const QString& name);
    // The image file of that name and one of the types, tried in order; "" when none exists or loads.
    static QString ImageFile(const QString& name, const QStringList& types);
    // Makes the icon available under the name (a null icon removes it).
    static void SetImageNamed(const QString& name, const QIcon& icon);
    // A folder searched before the installed and the source tree's image folders.
    static void AddImageFolder(const QString& folder);

    // The button's image and its alternate (shown while the button is on or pressed), with their names.
    // A null icon clears the image but keeps the name.
    static void SetButtonImage(QAbstractButton* button, const QString& name, const QIcon& icon);
    static void SetButtonAlternateImage(QAbstractButton* button, const QString& name, const QIcon& icon);
    static QString ButtonImageName(const QAbstractButton* button);
    static QString ButtonAlternateImageName(const QAbstractButton* button);
};
