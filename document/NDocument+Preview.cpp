// The preview drawer's content: what the document reads of the selected item and hands to the window
// controller's pages, the background loads, and the drawer's buttons.
#include "document/NDocument.h"

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowser.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NGetInfo.h"
#include "window/NPVImageView.h"
#include "window/NPreviewPanel.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QMimeDatabase>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace {

// Pictures above this many bytes load in the background.
constexpr uint64_t kLargePicture = 1000000;
// Page kinds passed to SetPreView. They are also compared with the controller's current page in
// the media probe.
constexpr int kKindNone = 0;
constexpr int kKindPicture = 1;
constexpr int kKindMovie = 2;
constexpr int kKindSound = 3;
constexpr int kKindVolume = 4;
constexpr int kKindGeneral = 5;
// Side of a preview icon in pixels.
constexpr int kIconSide = 128;

// Tags of the drawer's buttons, as PVAction reads them from the sender.
enum PVActionTag { kPVPanel = 1, kPVGetInfo = 2, kPVStop = 3, kPVReveal = 4 };

// Empty for a null image, otherwise for example "640 x 480".
QString DimensionsText(const QImage& image) {
    return image.isNull() ? QString() : QString::asprintf("%d x %d", image.width(), image.height());
}

// The pixmap may come back smaller than asked. A narrower image is scaled up with its aspect ratio
// kept, so 64x32 becomes 128x64.
QImage IconImage(const QIcon& icon) {
    QImage image = icon.pixmap(kIconSide, kIconSide).toImage();
    if (!image.isNull() && image.width() < kIconSide)
        image = image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Reads a sound's or movie's duration and frame once its media is loaded, then goes.
class MediaProbe : public QObject {
public:
    using Done = std::function<void(qint64 milliseconds, QSize frame)>;
    // Parented to the document, and loading starts as soon as the source is set. Both the status
    // change and the error signal end in Finish.
    MediaProbe(const QUrl& media, Done done, QObject* parent) : QObject(parent), iDone(std::move(done)) {
        iPlayer = new QMediaPlayer(this);
        connect(iPlayer, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                Finish(true);
            else if (status == QMediaPlayer::InvalidMedia)
                Finish(false);
        });
        connect(iPlayer, &QMediaPlayer::errorOccurred, this, [this] { Finish(false); });
        iPlayer->setSource(media);
    }

private:
    // Runs at most once, because status and error signals can both arrive. Only a loaded or
    // buffered media reaches the callback. An invalid media or an error deletes the probe without
    // calling back.
    void Finish(bool loaded) {
        if (iFinished)
            return;
        iFinished = true;
        if (loaded) {
            // The frame comes from the media's resolution, or else from the first video track's. A
            // sound gives an empty size.
            QSize frame = iPlayer->metaData().value(QMediaMetaData::Resolution).toSize();
            const QList<QMediaMetaData> tracks = iPlayer->videoTracks();
            if (frame.isEmpty() && !tracks.isEmpty())
                frame = tracks.front().value(QMediaMetaData::Resolution).toSize();
            iDone(iPlayer->duration(), frame);
        }
        deleteLater();
    }

    QMediaPlayer* iPlayer = nullptr;
    Done iDone;
    bool iFinished = false;
};

} // namespace

// Returns empty text for a null ref, an empty path, a path of 1024 bytes or more, or a failed
// lstat. Because it uses lstat, a symbolic link reports its own mode.
QString NDocument::GetPVPermissions(const FSRef* ref) {
    struct stat st {};
    if (ref == nullptr || ref->path.empty() || ref->path.size() >= 1024 || lstat(ref->path.c_str(), &st) != 0)
        return QString();
    return QString::fromUtf8(NAppHelp::GetPermString(st.st_mode).data());
}

// Each name that cannot be found stays "?". A uid with no passwd entry gives "?/staff", and a
// failed lstat gives "?/?".
QString NDocument::GetPVOwnerGroup(const QString& path) {
    QString owner = QStringLiteral("?");
    QString groupName = QStringLiteral("?");
    struct stat st {};
    if (lstat(document::LocalPathBytes(path).c_str(), &st) == 0) {
        if (const passwd* pw = getpwuid(st.st_uid); pw != nullptr && pw->pw_name != nullptr)
            owner = QString::fromLocal8Bit(pw->pw_name);
        if (const struct group* gr = getgrgid(st.st_gid); gr != nullptr && gr->gr_name != nullptr)
            groupName = QString::fromLocal8Bit(gr->gr_name);
    }
    return QStringLiteral("%1/%2").arg(owner, groupName);
}

// With a path, the icon and kind come from the file on disk. Without one, they come from the
// listing entry, and owner text is built from its user and group fields.
void NDocument::FillPreviewGeneralInfo(NFileBrowserRow* row, const QString& path, const QString& perm,
                                       const QString& owner) {
    const FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr;
    if (entry == nullptr || iWC == nullptr)
        return;
    const bool volume = entry->attrib & kAttribVolume;
    iWC->SetPreView(volume ? kKindVolume : kKindGeneral);
    QImage icon;
    QString kind;
    QString ownerText = owner;
    QString permText = perm;
    if (!path.isEmpty()) {
        icon = WndController::PVWorkspaceIcon(path);
        if (volume) {
            // A disk, as the panes and tabs draw it.
            icon = IconImage(NTabs::VolumeIconForPath(path));
            FSVolumeInfo info;
            struct stat st {};
            // For a volume, the owner slot carries the used fraction as "%f" text and the
            // permissions slot carries its path. For example, 100 GB total with 25 GB free gives
            // "0.750000". Free space is capped at the total, so the fraction never goes below 0.
            // If the stat or the volume lookup fails, or the total is 0, the text is empty.
            if (stat(document::LocalPathBytes(path).c_str(), &st) == 0 &&
                GetVolumeInfoByRefNum(st.st_dev, &info) && info.totalBytes > 0)
                ownerText = QString::asprintf(
                    "%f",
                    double(info.totalBytes - std::min(info.freeBytes, info.totalBytes)) / info.totalBytes);
            else
                ownerText.clear();
            permText = path;
        }
        kind = volume ? LoadLocalized(QStringLiteral("Volume"))
                      : NGetInfo::KindOfType(QMimeDatabase().mimeTypeForFile(path));
    } else {
        const QString name = QString::fromUtf8(entry->name.Text() ? entry->name.Text() : "");
        if (entry->attrib & kAttribFolder) {
            icon = IconImage(NSWorkspace::iconForFileType(NSWorkspace::FourCC("fldr")));
            kind = LoadLocalized(QStringLiteral("BFolder"));
        } else {
            // A file without a path is typed by its name's extension only. If that gives the
            // default type, or the theme has no icon for it, the generic document icon is used.
            const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
            kind = NGetInfo::KindOfType(type);
            QIcon themed = type.isDefault() ? QIcon() : QIcon::fromTheme(type.iconName());
            icon = IconImage(themed.isNull() ? NSWorkspace::iconForFileType(NSWorkspace::FourCC("docu"))
                                             : themed);
        }
        ownerText =
            QStringLiteral("%1/%2").arg(QString::fromUtf8(entry->user.Text() ? entry->user.Text() : ""),
                                        QString::fromUtf8(entry->group.Text() ? entry->group.Text() : ""));
    }
    iWC->SetPreviewImage(PVContent{icon, {}}, row->iName, kind, row->iSize,
                         NBrowser::ConvertDateTimeFull(entry->time), ownerText, permText, path);
}

// Resets the output first. It returns false for a file that is neither a picture, a PDF, a sound
// nor a movie, and the caller then shows general information.
bool NDocument::ReadPVFile(const QString& path, uint64_t size, PVFile* file) {
    *file = PVFile();
    // Only a plain file is read: a pipe named like a picture would hold the window waiting for a writer,
    // and a device would give bytes without end.
    if (!QFileInfo(path).isFile())
        return false;
    if (IsPDFFile(path) || IsGraphicsFile(path)) {
        file->kind = kKindPicture;
        // A non-PDF picture above 1,000,000 bytes is only marked for background loading; for
        // example a 2 MB JPEG is not read here. A PDF has its first page rendered whatever its
        // size.
        if (!IsPDFFile(path) && size > kLargePicture) {
            file->background = true;
            return true;
        }
        QImage image = IsPDFFile(path) ? NPreviewPanel::PdfFirstPage(path) : QImageReader(path).read();
        file->dim = DimensionsText(image);
        file->content.image = std::move(image);
        return true;
    }
    if (IsSoundFile(path) || IsMovieFile(path)) {
        file->kind = IsMovieFile(path) ? kKindMovie : kKindSound;
        // Media only keeps its URL here. Duration and frame arrive later through ProbePVMedia.
        file->content.media = QUrl::fromLocalFile(path);
        return true;
    }
    return false;
}

void NDocument::ProbePVMedia(const QString& path, bool movie) {
    // Only one probe runs at a time. The previous one goes before a new one starts.
    delete iPVProbe;
    QPointer<WndController> controller = iWC;
    iPVProbe = new MediaProbe(
        QUrl::fromLocalFile(path),
        [controller, path, movie](qint64 milliseconds, QSize frame) {
            // The page may show another item by now.
            if (controller == nullptr || controller->iPVPath != path ||
                controller->iCurrentPVview != (movie ? kKindMovie : kKindSound))
                return;
            // Milliseconds are cut to whole seconds, and a negative duration counts as 0. For
            // example, 95,400 ms gives ConvertTimeLeft(95). A movie then reads like "1:35
            // (1920x1080)", formatted as ConvertTimeLeft gives it.
            QString duration =
                ConvertTimeLeft(static_cast<uint32_t>(std::max<qint64>(0, milliseconds / 1000)));
            // The time text names its own unit; a unit of the string table is added only when it has one.
            if (const QString unit = LoadLocalized(QStringLiteral("SecShortStr")); !unit.isEmpty())
                duration += QLatin1Char(' ') + unit;
            const QString text =
                movie ? QStringLiteral("%1 (%2x%3)").arg(duration).arg(frame.width()).arg(frame.height())
                      : duration;
            if (auto* label = qobject_cast<QLabel*>(controller->PVControl(6)))
                label->setText(text);
            if (movie)
                controller->SetMovieSize(frame);
        },
        this);
}

// Does nothing while the drawer is closed. The pending background load is aborted first, so a late
// picture or count from the previous item is not shown.
void NDocument::FillPreviewLocalInfo(NFileBrowserRow* row, NFileBrowser* pane) {
    if (!iPVDrawerIsOpen || iWC == nullptr)
        return;
    if (iImageLoaderPV)
        iImageLoaderPV->Abort();
    iWC->iCurrentPVBrowser = pane;
    const FileInfoClass* entry = row != nullptr ? row->ItemID() : nullptr;
    if (entry == nullptr || row->iName == QLatin1String("..")) {
        iWC->SetPreView(kKindNone);
        return;
    }
    // An entry without a spec path gets general information built from its listing fields alone.
    const std::string bytes = entry->spec != nullptr ? FSSpecPath(*entry->spec) : std::string();
    if (bytes.empty()) {
        FillPreviewGeneralInfo(row, QString(), QString(), QString());
        return;
    }
    const QString path = document::LocalPathText(bytes);
    const QString owner = GetPVOwnerGroup(path);
    // Permissions come from the listing when it has them, and from lstat otherwise.
    QString perm = QString::fromUtf8(entry->perm.Text() ? entry->perm.Text() : "");
    if (perm.isEmpty()) {
        FSRef ref;
        ref.path = bytes;
        perm = GetPVPermissions(&ref);
    }
    if (entry->attrib & kAttribFolder) {
        FillPreviewGeneralInfo(row, path, perm, owner);
        // A volume's usage is its gauge: walking the whole volume would tell nothing more.
        if (!(entry->attrib & kAttribVolume) && iImageLoaderPV) {
            iImageLoaderPV->CalculateFolderSize(path);
            // Until the count's result the size says it is being counted.
            if (auto* size = qobject_cast<QLabel*>(iWC->PVControl(2)))
                size->setText(LoadLocalized(QStringLiteral("CalcIndicator")));
        }
        return;
    }
    PVFile file;
    // A file that ReadPVFile cannot show falls back to the general page.
    if (!ReadPVFile(path, entry->size, &file)) {
        FillPreviewGeneralInfo(row, path, perm, owner);
        return;
    }
    iWC->SetPreView(file.kind);
    const QString date = NBrowser::ConvertDateTimeFull(entry->time);
    // A large picture shows its icon until the loader has read it.
    PVContent content = file.content;
    if (file.background)
        content.image = WndController::PVWorkspaceIcon(path);
    iWC->SetPreviewImage(content, row->iName, file.dim, row->iSize, date, owner, perm, path);
    // The loader starts only after the page has been set with the icon.
    if (file.background && iImageLoaderPV)
        iImageLoaderPV->LoadImageFromFile(path);
    if (file.kind == kKindMovie || file.kind == kKindSound)
        ProbePVMedia(path, file.kind == kKindMovie);
}

// The copy must exist and not be a folder. ExchangePreview then swaps the page's content, and
// large pictures and media follow the same background paths as a local file.
void NDocument::FillPreviewRemotePath(const QString& localCopy) {
    if (iWC == nullptr)
        return;
    const QFileInfo info(localCopy);
    if (!info.exists() || info.isDir())
        return;
    PVFile file;
    if (!ReadPVFile(localCopy, static_cast<uint64_t>(info.size()), &file))
        return;
    PVContent content = file.content;
    if (file.background)
        content.image = WndController::PVWorkspaceIcon(localCopy);
    iWC->ExchangePreview(file.kind, content, file.dim, localCopy);
    if (file.background && iImageLoaderPV)
        iImageLoaderPV->LoadImageFromFile(localCopy);
    if (file.kind == kKindMovie || file.kind == kKindSound)
        ProbePVMedia(localCopy, file.kind == kKindMovie);
}

// When the pane in use changes, the work for the pane the drawer was showing is stopped before the
// new pane fills the drawer.
void NDocument::PaneInUseChanged() {
    if (iWC == nullptr)
        return;
    NFileBrowser* pane = SelectedBrowser();
    NFileBrowser* shown = iWC->iCurrentPVBrowser;
    if (shown != nullptr && shown != pane)
        StopPVInProgress(shown);
    if (pane != nullptr)
        pane->FillPreviewInfo();
}

// Stops the remote preview, forgets the shown pane, hides the fetch and progress views, aborts the
// loader and deletes any media probe.
void NDocument::StopPVInProgress(NFileBrowser* pane) {
    StopRemotePreview(pane);
    if (iWC != nullptr) {
        iWC->iCurrentPVBrowser = nullptr;
        if (QWidget* fetch = iWC->PVFetchView())
            fetch->hide();
        if (iWC->iPVProgress != nullptr)
            iWC->iPVProgress->hide();
    }
    if (iImageLoaderPV)
        iImageLoaderPV->Abort();
    delete iPVProbe;
    // A stopped count gives no size: nothing may say it is still being counted.
    if (auto* size = iWC != nullptr ? qobject_cast<QLabel*>(iWC->PVControl(2)) : nullptr;
        size != nullptr && size->text() == LoadLocalized(QStringLiteral("CalcIndicator")))
        size->clear();
}

// Does nothing without a window controller. Open-in-panel and reveal need a previewed path.
void NDocument::PVAction(QObject* sender) {
    if (iWC == nullptr)
        return;
    switch (ObjectTag(sender)) {
    case kPVPanel:
        if (!iWC->iPVPath.isEmpty())
            ViewFilePath(iWC->iPVPath);
        break;
    case kPVGetInfo:
        // The drawer shows the pane in use, also once a fetch of its stopped and let it go.
        GetInfoForPane(iWC->iCurrentPVBrowser != nullptr ? iWC->iCurrentPVBrowser.data() : SelectedBrowser());
        break;
    case kPVStop:
        StopPVInProgress(iWC->iCurrentPVBrowser);
        break;
    case kPVReveal: {
        if (iWC->iPVPath.isEmpty())
            break;
        // A reveal hook, when one is set, takes the local path. Otherwise the workspace selects
        // the file inside its parent folder.
        const std::string local = document::LocalPathBytes(iWC->iPVPath);
        if (iRevealItem)
            iRevealItem(local);
        else
            NSWorkspace::selectFile(document::LocalFileUrl(local), document::LocalFileUrl(PathParent(local)));
        break;
    }
    default:
        break;
    }
}
