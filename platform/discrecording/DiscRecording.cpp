#include "platform/discrecording/DiscRecording.h"

#include "platform/discrecording/DiscLayout.h"
#include <libburn/libburn.h>

// libburn declares itself in a namespace for C++.
using namespace burn;

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// The libraries keep their drives, messages and images in global state.
std::mutex& LibraryLock() {
    static std::mutex lock;
    return lock;
}

// The burns and erasures under way (or waiting for the libraries): a scan gives way to them, not to another
// scan.
std::atomic<int> gJobs{0};
struct JobMark {
    JobMark() { ++gJobs; }
    ~JobMark() { --gJobs; }
    JobMark(const JobMark&) = delete;
    JobMark& operator=(const JobMark&) = delete;
};

// libburn and libisofs offer no notifications: a job's end and progress are read this often.
constexpr auto kJobPoll = std::chrono::milliseconds(100);
constexpr auto kJobRefusedWait = std::chrono::seconds(10);

// Serialised by LibraryLock.
bool InitLibraries(QStringList* messages) {
    static bool ready = false;
    if (ready)
        return true;
    if (burn_initialize() != 1) {
        messages->append(QStringLiteral("libburn could not be initialised"));
        return false;
    }
    if (!DRInitLayoutLibrary(messages))
        return false;
    // Nothing on the program's standard error: the complaints are queued and shown by the caller.
    burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                             const_cast<char*>("kestrow"));
    ready = true;
    return true;
}

// The queued complaints of both libraries, oldest first; the queues are emptied.
void TakeMessages(QStringList* messages) {
    int code = 0, osErrno = 0;
    char text[BURN_MSGS_MESSAGE_LEN] = {};
    char severity[80] = {};
    while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osErrno, severity) == 1)
        messages->append(QString::fromLocal8Bit(text));
    DRTakeLayoutMessages(messages);
}

struct MediaName {
    int profile;
    DRMediaType type;
};
// MMC profile numbers.
constexpr MediaName kProfiles[] = {
    {0x08, DRMediaType::CDROM},
    {0x09, DRMediaType::CDR},
    {0x0a, DRMediaType::CDRW},
    {0x10, DRMediaType::DVDROM},
    {0x11, DRMediaType::DVDR},
    {0x12, DRMediaType::DVDRAM},
    {0x13, DRMediaType::DVDRW},
    {0x14, DRMediaType::DVDRW},
    {0x15, DRMediaType::DVDR},
    {0x16, DRMediaType::DVDR},
    {0x1a, DRMediaType::DVDPlusRW},
    {0x1b, DRMediaType::DVDPlusR},
    {0x2b, DRMediaType::DVDPlusRDoubleLayer},
};
// Media written in place rather than appended to.
constexpr int kOverwritableProfiles[] = {0x12, 0x13, 0x1a, 0x43};

const char* StateText(enum burn_disc_status state) {
    switch (state) {
    case BURN_DISC_BLANK:
        return "blank";
    case BURN_DISC_EMPTY:
        return "no media";
    case BURN_DISC_APPENDABLE:
        return "appendable";
    case BURN_DISC_FULL:
        return "full";
    case BURN_DISC_UNGRABBED:
        return "not accessible";
    case BURN_DISC_UNSUITABLE:
        return "unsuitable";
    default:
        return "unknown";
    }
}

// Reads the media of a grabbed drive into the record.
void ReadMedia(struct burn_drive* drive, DRDevice* device) {
    const enum burn_disc_status state = burn_disc_get_status(drive);
    device->status.insert(QStringLiteral("Media state"), QString::fromLatin1(StateText(state)));
    device->mediaPresent =
        state == BURN_DISC_BLANK || state == BURN_DISC_APPENDABLE || state == BURN_DISC_FULL;
    if (!device->mediaPresent)
        return;
    int profile = 0;
    char profileName[80] = {};
    if (burn_disc_get_profile(drive, &profile, profileName) == 1) {
        device->status.insert(QStringLiteral("Media type"), QString::fromLatin1(profileName));
        device->mediaType = DRMediaType::Other;
        for (const MediaName& name : kProfiles)
            if (name.profile == profile)
                device->mediaType = name.type;
        device->mediaClass = profile >= 0x08 && profile <= 0x0a   ? DRMediaClass::CD
                             : profile >= 0x10 && profile <= 0x2b ? DRMediaClass::DVD
                                                                  : DRMediaClass::Other;
        device->mediaIsOverwritable =
            std::find(std::begin(kOverwritableProfiles), std::end(kOverwritableProfiles), profile) !=
            std::end(kOverwritableProfiles);
    }
    const bool writable = state == BURN_DISC_BLANK || state == BURN_DISC_APPENDABLE;
    if (writable)
        device->mediaSpaceFree = burn_disc_available_space(drive, nullptr) / kDRBlockSize;
    if (struct burn_disc* disc = burn_drive_get_disc(drive)) {
        device->mediaSpaceUsed = burn_disc_get_sectors(disc);
        burn_disc_free(disc);
    }
    if (device->mediaIsOverwritable)
        device->mediaSpaceOverwritable = device->mediaSpaceFree + device->mediaSpaceUsed;
    device->mediaIsAppendable = writable;
    device->mediaIsErasable = burn_disc_erasable(drive) == 1;
    device->status.insert(QStringLiteral("Free blocks"), qint64(device->mediaSpaceFree));
    device->status.insert(QStringLiteral("Used blocks"), qint64(device->mediaSpaceUsed));
    device->status.insert(QStringLiteral("Erasable"), device->mediaIsErasable);
}

// Grabs the drive at the address; nullptr (the info freed) when it cannot be had.
struct burn_drive* Grab(const QByteArray& address, struct burn_drive_info** info, QStringList* messages) {
    *info = nullptr;
    if (burn_drive_scan_and_grab(info, const_cast<char*>(address.constData()), 0) != 1 || *info == nullptr) {
        TakeMessages(messages);
        if (messages->isEmpty())
            messages->append(
                QStringLiteral("The recorder %1 cannot be used.").arg(QString::fromLocal8Bit(address)));
        return nullptr;
    }
    return (*info)[0].drive;
}

void Release(struct burn_drive* drive, struct burn_drive_info* info) {
    if (drive != nullptr)
        burn_drive_release(drive, 0);
    if (info != nullptr)
        burn_drive_info_free(info);
}

// libburn's address of the recorder: an image file is its pseudo-drive.
QByteArray BurnAddress(const DRDevice& device) {
    if (device.isImageFile)
        return "stdio:" + QFile::encodeName(device.address);
    return QFile::encodeName(device.address);
}

void Finish(const std::shared_ptr<DRJobState>& state, bool ok, QStringList messages) {
    std::lock_guard guard(state->lock);
    state->ok = ok;
    state->cancelled = state->cancelRequested.load();
    state->messages = std::move(messages);
    state->fraction = ok ? 1 : state->fraction;
    state->done = true;
}

// The libraries made ready for a job, with what older jobs left queued dropped; false with the reason.
bool BeginJob(QStringList* messages) {
    if (!InitLibraries(messages))
        return false;
    TakeMessages(messages);
    messages->clear();
    return true;
}

// Waits for the drive's job to end, reporting its progress and passing a cancel request on.
bool RunToIdle(struct burn_drive* drive, const std::shared_ptr<DRJobState>& state) {
    struct burn_progress progress {};
    while (burn_drive_get_status(drive, nullptr) == BURN_DRIVE_SPAWNING)
        std::this_thread::sleep_for(kJobPoll);
    bool cancelSent = false;
    while (burn_drive_get_status(drive, &progress) != BURN_DRIVE_IDLE) {
        if (state->cancelRequested && !cancelSent) {
            burn_drive_cancel(drive);
            cancelSent = true;
        }
        {
            std::lock_guard guard(state->lock);
            state->fraction = progress.sectors > 0 ? double(progress.sector) / progress.sectors : -1;
        }
        std::this_thread::sleep_for(kJobPoll);
    }
    return burn_drive_wrote_well(drive) == 1 && !state->cancelRequested;
}

// Starts the drive's job (a write or an erase). libburn refuses it, with a complaint and without a word to
// burn_drive_wrote_well(), while the thread of an earlier job is still ending (a cancelled or failed one ends
// a while after its drive went idle); the refusal is waited out for a few seconds. False with the complaints
// when it stays.
bool StartJob(struct burn_drive* drive, const std::function<void()>& start, QStringList* messages) {
    const auto deadline = std::chrono::steady_clock::now() + kJobRefusedWait;
    for (;;) {
        start();
        if (burn_drive_get_status(drive, nullptr) != BURN_DRIVE_IDLE)
            return true;
        QStringList refused;
        TakeMessages(&refused);
        // A write that ran and failed at once has its complaints kept for the report.
        if (refused.isEmpty() || burn_drive_wrote_well(drive) != 1) {
            messages->append(refused);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            messages->append(refused);
            return false;
        }
        std::this_thread::sleep_for(kJobPoll);
    }
}

// A regular file of the disc as it was when the layout was made.
struct FileStamp {
    QByteArray path;
    off_t size;
    struct timespec modified;
};

thread_local std::vector<FileStamp>* tStamps = nullptr;

int StampFile(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F && S_ISREG(st->st_mode))
        tStamps->push_back({QByteArray(path), st->st_size, st->st_mtim});
    return 0;
}

// The regular files of the track's items, symbolic links not followed (the layout keeps them as links).
std::vector<FileStamp> StampFiles(const DRTrack& track) {
    std::vector<FileStamp> stamps;
    tStamps = &stamps;
    for (const DRItem& item : track.root.children)
        nftw(QFile::encodeName(item.path).constData(), StampFile, 16, FTW_PHYS);
    tStamps = nullptr;
    return stamps;
}

// The files that changed since they were stamped: the disc holds them cut short, padded or mixed.
QStringList ChangedFiles(const std::vector<FileStamp>& stamps) {
    QStringList changed;
    for (const FileStamp& stamp : stamps) {
        struct stat st {};
        if (::lstat(stamp.path.constData(), &st) != 0 || st.st_size != stamp.size ||
            st.st_mtim.tv_sec != stamp.modified.tv_sec || st.st_mtim.tv_nsec != stamp.modified.tv_nsec)
            changed.append(QStringLiteral("%1 changed while the disc was being written.")
                               .arg(QFile::decodeName(stamp.path)));
    }
    return changed;
}

// A fresh file beside the image that is to be written, named so that it is not taken for a finished image;
// "" with the reason in messages.
QString NewPartFile(const QString& image, QStringList* messages) {
    const QFileInfo info(image);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString part = info.absoluteDir().filePath(QStringLiteral(".%1.%2-%3.part")
                                                             .arg(info.fileName())
                                                             .arg(QCoreApplication::applicationPid())
                                                             .arg(attempt));
        const int fd =
            ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return part;
        }
        if (errno != EEXIST) {
            messages->append(
                QStringLiteral("%1: %2").arg(image, QString::fromLocal8Bit(std::strerror(errno))));
            return {};
        }
    }
    messages->append(QStringLiteral("%1: %2").arg(image, QString::fromLocal8Bit(std::strerror(EEXIST))));
    return {};
}

// Why the image file cannot be written at its path: a folder is no image, and a file or folder of the disc
// would be read while it is being replaced. "" when it can.
QString ImagePathRefusal(const QString& image, const DRTrack& track) {
    const QFileInfo info(image);
    if (info.isDir())
        return QStringLiteral("%1: %2").arg(image, QString::fromLocal8Bit(std::strerror(EISDIR)));
    const QString folder = info.absoluteDir().canonicalPath();
    if (folder.isEmpty())
        return QStringLiteral("%1: %2").arg(image, QString::fromLocal8Bit(std::strerror(ENOENT)));
    const QString where = folder + u'/' + info.fileName();
    for (const DRItem& item : track.root.children) {
        const QString burned = QFileInfo(item.path).canonicalFilePath();
        if (burned.isEmpty())
            continue;
        if (where == burned || (item.folder && where.startsWith(burned + u'/')))
            return QStringLiteral("The image file %1 would be written over what it holds (%2).")
                .arg(image, item.path);
    }
    return {};
}

void Burn(DRDevice device, DRTrack track, DRBurnOptions options, std::shared_ptr<DRJobState> state) {
    const JobMark job;
    std::lock_guard libraries(LibraryLock());
    QStringList messages;
    if (!BeginJob(&messages))
        return Finish(state, false, messages);
    if (device.isImageFile) {
        if (const QString refusal = ImagePathRefusal(device.address, track); !refusal.isEmpty()) {
            messages.append(refusal);
            return Finish(state, false, messages);
        }
    }
    const std::vector<FileStamp> stamps = StampFiles(track);
    // Both libraries share libburn's C type of a byte source; libisofs names it from the global namespace.
    auto* source = static_cast<struct burn_source*>(DRMakeImageSource(track, &messages));
    if (source == nullptr)
        return Finish(state, false, messages);
    const off_t imageBytes = source->get_size(source);
    // The image is written to a part file beside it (libburn writes only to an empty pseudo-drive) and takes
    // its name only once complete: whatever ends the burn early, a file of that name is left as it was.
    DRDevice target = device;
    if (device.isImageFile) {
        target.address = NewPartFile(device.address, &messages);
        if (target.address.isEmpty()) {
            burn_source_free(source);
            return Finish(state, false, messages);
        }
    }
    struct burn_drive_info* info = nullptr;
    struct burn_drive* drive = Grab(BurnAddress(target), &info, &messages);
    if (drive == nullptr) {
        burn_source_free(source);
        if (device.isImageFile)
            QFile::remove(target.address);
        return Finish(state, false, messages);
    }
    bool ok = false;
    const enum burn_disc_status media = burn_disc_get_status(drive);
    if (media != BURN_DISC_BLANK && media != BURN_DISC_APPENDABLE) {
        messages.append(QStringLiteral("The disc in the recorder cannot be written (%1).")
                            .arg(QString::fromLatin1(StateText(media))));
    } else {
        struct burn_disc* disc = burn_disc_create();
        struct burn_session* session = burn_session_create();
        struct burn_track* data = burn_track_create();
        burn_disc_add_session(disc, session, BURN_POS_END);
        burn_track_define_data(data, 0, 0, 0, BURN_MODE1);
        burn_track_set_source(data, source);
        burn_session_add_track(session, data, BURN_POS_END);
        struct burn_write_opts* write = burn_write_opts_new(drive);
        burn_write_opts_set_perform_opc(write, 0);
        burn_write_opts_set_multi(write, options.appendable ? 1 : 0);
        burn_write_opts_set_simulate(write, options.testBurn ? 1 : 0);
        burn_write_opts_set_underrun_proof(write, 1);
        char reasons[BURN_REASONS_LEN] = {};
        if (burn_write_opts_auto_write_type(write, disc, reasons, 0) == BURN_WRITE_NONE) {
            messages.append(QString::fromLocal8Bit(reasons));
        } else {
            ok = StartJob(
                     drive, [write, disc] { burn_disc_write(write, disc); }, &messages) &&
                 RunToIdle(drive, state);
        }
        burn_write_opts_free(write);
        burn_track_free(data);
        burn_session_free(session);
        burn_disc_free(disc);
    }
    burn_source_free(source);
    Release(drive, info);
    if (!ok)
        TakeMessages(&messages);
    if (ok && !options.testBurn) {
        const QStringList changed = ChangedFiles(stamps);
        messages.append(changed);
        ok = changed.isEmpty();
    }
    if (device.isImageFile) {
        // A cut-off image is no disc, and a test burn writes none: the part file goes.
        if (ok && !options.testBurn && QFileInfo(target.address).size() < imageBytes) {
            messages.append(QStringLiteral("%1: the image was not written whole.").arg(device.address));
            ok = false;
        }
        if (ok && !options.testBurn &&
            ::rename(QFile::encodeName(target.address).constData(),
                     QFile::encodeName(device.address).constData()) != 0) {
            messages.append(
                QStringLiteral("%1: %2").arg(device.address, QString::fromLocal8Bit(std::strerror(errno))));
            ok = false;
        }
        QFile::remove(target.address);
    }
    Finish(state, ok, messages);
}

void Erase(DRDevice device, bool fast, std::shared_ptr<DRJobState> state) {
    const JobMark job;
    std::lock_guard libraries(LibraryLock());
    QStringList messages;
    if (!BeginJob(&messages))
        return Finish(state, false, messages);
    struct burn_drive_info* info = nullptr;
    struct burn_drive* drive = Grab(BurnAddress(device), &info, &messages);
    if (drive == nullptr)
        return Finish(state, false, messages);
    bool ok = false;
    if (burn_disc_erasable(drive) != 1) {
        messages.append(QStringLiteral("The disc in the recorder cannot be erased."));
    } else {
        ok = StartJob(
                 drive, [drive, fast] { burn_disc_erase(drive, fast ? 1 : 0); }, &messages) &&
             RunToIdle(drive, state);
    }
    Release(drive, info);
    if (!ok)
        TakeMessages(&messages);
    Finish(state, ok, messages);
}

} // namespace

QString DRDevice::StatusDescription() const {
    QString text = QStringLiteral("{\n");
    for (auto it = status.constBegin(); it != status.constEnd(); ++it)
        text += QStringLiteral("    %1 = %2;\n").arg(it.key(), it.value().toString());
    return text + QStringLiteral("}");
}

bool DRDevice::Devices(std::vector<DRDevice>* devices) {
    // Another scan (the window's poll) is waited out: an erase asking for the drives meanwhile would
    // otherwise be told there are none.
    std::unique_lock libraries(LibraryLock(), std::defer_lock);
    while (!libraries.try_lock()) {
        if (gJobs.load() > 0)
            return false;
        std::this_thread::sleep_for(kJobPoll);
    }
    devices->clear();
    QStringList messages;
    if (!InitLibraries(&messages)) {
        // Asked again at every poll: said once, so that a machine without a working library knows why no
        // recorder ever shows.
        static std::once_flag said;
        std::call_once(said, [&messages] { qWarning("%s", qPrintable(messages.join(u'\n'))); });
        return true;
    }
    struct burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    // The scan runs on libburn's own thread; it is done once the call answers other than 0.
    int scanned = 0;
    while ((scanned = burn_drive_scan(&infos, &count)) == 0)
        std::this_thread::sleep_for(kJobPoll);
    if (scanned < 0)
        count = 0;
    std::vector<QByteArray> addresses;
    std::vector<QString> names;
    for (unsigned int i = 0; i < count; ++i) {
        char address[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_get_adr(&infos[i], address) <= 0)
            continue;
        addresses.emplace_back(address);
        names.push_back(QStringLiteral("%1 %2")
                            .arg(QString::fromLatin1(infos[i].vendor).trimmed(),
                                 QString::fromLatin1(infos[i].product).trimmed())
                            .trimmed());
    }
    if (infos != nullptr)
        burn_drive_info_free(infos);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        DRDevice device;
        device.address = QFile::decodeName(addresses[i]);
        device.displayName = names[i].isEmpty() ? device.address : names[i];
        device.status.insert(QStringLiteral("Device"), device.displayName);
        device.status.insert(QStringLiteral("Address"), device.address);
        struct burn_drive_info* info = nullptr;
        if (struct burn_drive* drive = Grab(addresses[i], &info, &messages)) {
            ReadMedia(drive, &device);
            Release(drive, info);
        } else {
            device.status.insert(QStringLiteral("Media state"), QStringLiteral("not accessible"));
        }
        devices->push_back(std::move(device));
    }
    TakeMessages(&messages);
    return true;
}

DRDevice DRDevice::ImageFile(const QString& displayName, const QString& path, const QString& folder) {
    DRDevice device;
    device.displayName = displayName;
    device.address = path;
    device.isImageFile = true;
    const QString where = path.isEmpty() ? folder : QFileInfo(path).absolutePath();
    struct statvfs volume {};
    if (!where.isEmpty() && statvfs(QFile::encodeName(where).constData(), &volume) == 0) {
        device.mediaPresent = true;
        device.mediaSpaceFree = static_cast<int64_t>(volume.f_bavail) * volume.f_frsize / kDRBlockSize;
        device.mediaIsAppendable = true;
        device.mediaIsOverwritable = true;
        device.mediaSpaceOverwritable = device.mediaSpaceFree;
    }
    device.status.insert(QStringLiteral("Device"), displayName);
    device.status.insert(QStringLiteral("Image file"),
                         path.isEmpty() ? QStringLiteral("(not chosen)") : path);
    device.status.insert(QStringLiteral("Folder"), where);
    device.status.insert(QStringLiteral("Free blocks"), qint64(device.mediaSpaceFree));
    return device;
}

std::shared_ptr<DRJobState> DRStartBurn(const DRDevice& device, const DRTrack& track,
                                        const DRBurnOptions& options) {
    auto state = std::make_shared<DRJobState>();
    std::thread(Burn, device, track, options, state).detach();
    return state;
}

std::shared_ptr<DRJobState> DRStartErase(const DRDevice& device, bool fast) {
    auto state = std::make_shared<DRJobState>();
    std::thread(Erase, device, fast, state).detach();
    return state;
}

std::shared_ptr<DRDeviceScan> DRStartDeviceScan() {
    auto scan = std::make_shared<DRDeviceScan>();
    std::thread([scan] {
        std::vector<DRDevice> found;
        const bool answered = DRDevice::Devices(&found);
        std::lock_guard guard(scan->lock);
        scan->devices = std::move(found);
        scan->answered = answered;
        scan->done = true;
    }).detach();
    return scan;
}
