/*
 * Finds images by name, first among icons registered in a process-wide table, then as files in a
 * list of folders. Buttons keep the name and icon of their image and of their alternate in dynamic
 * properties. Compose merges the two stored icons into one button icon, so setting either one
 * keeps the other.
 */
#include "platform/appkit/NamedImages.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

namespace {

const char* const kImageName = "kestrowImageName";
const char* const kAlternateName = "kestrowAlternateImageName";
const char* const kImageIcon = "kestrowImage";
const char* const kAlternateIcon = "kestrowAlternateImage";

// Shared by the whole process and built on first use; SetImageNamed fills it, and ImageNamed
// checks it before looking for any file.
QHash<QString, QIcon>& Registered() {
    static QHash<QString, QIcon> registered;
    return registered;
}

QStringList& ExtraFolders() {
    static QStringList folders;
    return folders;
}

// Searched in this order: added folders, newest first, then share/kestrow/images beside the
// executable's folder, then the source tree. The list is rebuilt on each call, so folders added
// later take effect at once.
QStringList Folders() {
    QStringList folders = ExtraFolders();
    const QString exe = QCoreApplication::applicationDirPath();
    if (!exe.isEmpty())
        folders << exe + QStringLiteral("/../share/kestrow/images");
    folders << QStringLiteral(KESTROW_SOURCE_DIR "/resources/images");
    return folders;
}

// Puts the image and the alternate together into the button's icon: normal for off, alternate for on.
void Compose(QAbstractButton* button) {
    const QIcon image = button->property(kImageIcon).value<QIcon>();
    const QIcon alternate = button->property(kAlternateIcon).value<QIcon>();
    QIcon icon;
    // Only pixmaps at the icon's available sizes are copied, so a null icon adds nothing for its
    // state.
    for (const QSize& size : image.availableSizes())
        icon.addPixmap(image.pixmap(size), QIcon::Normal, QIcon::Off);
    for (const QSize& size : alternate.availableSizes())
        icon.addPixmap(alternate.pixmap(size), QIcon::Normal, QIcon::On);
    button->setIcon(icon);
}

} // namespace

QString NamedImages::ImageFile(const QString& name, const QStringList& types) {
    // A name containing a slash would reach into other folders, so it finds nothing.
    if (name.isEmpty() || name.contains(u'/'))
        return {};
    // The type is the outer loop. With types png, tif, every folder is tried for name.png before
    // any folder is tried for name.tif.
    for (const QString& type : types) {
        for (const QString& folder : Folders()) {
            const QString path = folder + u'/' + name + u'.' + type;
            // A file that exists but that Qt cannot read is passed over, and the search goes on.
            if (QFileInfo::exists(path) && QImageReader(path).canRead())
                return path;
        }
    }
    return {};
}

QIcon NamedImages::ImageNamed(const QString& name) {
    auto it = Registered().constFind(name);
    if (it != Registered().constEnd())
        return it.value();
    const QString path =
        ImageFile(name, {QStringLiteral("png"), QStringLiteral("tif"), QStringLiteral("tiff")});
    return path.isEmpty() ? QIcon() : QIcon(path);
}

void NamedImages::SetImageNamed(const QString& name, const QIcon& icon) {
    if (icon.isNull())
        Registered().remove(name);
    else
        Registered().insert(name, icon);
}

void NamedImages::AddImageFolder(const QString& folder) {
    // A folder added twice keeps its first place.
    if (!ExtraFolders().contains(folder))
        ExtraFolders().prepend(folder);
}

void NamedImages::SetButtonImage(QAbstractButton* button, const QString& name, const QIcon& icon) {
    if (button == nullptr)
        return;
    button->setProperty(kImageName, name);
    button->setProperty(kImageIcon, QVariant::fromValue(icon));
    Compose(button);
}

void NamedImages::SetButtonAlternateImage(QAbstractButton* button, const QString& name, const QIcon& icon) {
    if (button == nullptr)
        return;
    button->setProperty(kAlternateName, name);
    button->setProperty(kAlternateIcon, QVariant::fromValue(icon));
    Compose(button);
}

QString NamedImages::ButtonImageName(const QAbstractButton* button) {
    return button == nullptr ? QString() : button->property(kImageName).toString();
}

QString NamedImages::ButtonAlternateImageName(const QAbstractButton* button) {
    return button == nullptr ? QString() : button->property(kAlternateName).toString();
}
