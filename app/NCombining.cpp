#include "app/NCombining.h"

#include "engine/transfer/CombineSegmentFiles.h"
#include "engine/transfer/SegmentPartFile.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/threads/CProtected.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/folders/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kCombineInfoKey = QStringLiteral("Combine Info");
constexpr int kPartCount = 4;
// The entry's fifth element: 0 waiting, 1 its join has been started.
constexpr int kStartedIndex = 4;

// Guards the list in memory and every read or write of its stored form; never held during a join.
std::mutex gListMutex;
std::optional<QVariantMap> gList;
// Set from the moment a worker is asked for until it has ended, so a second start finds it set.
std::atomic<bool> gRunning{false};
std::atomic<int> gWorkers{0};
// Asks the worker, and the join under way, to stop. Made by the first start.
std::atomic<CProtected<bool>*> gStop{nullptr};

// Under gListMutex.
void LoadListLocked(bool emptyWhenNone) {
    if (gList)
        return;
    UserDefaults& defaults = NCombining::TMDefaults();
    defaults.Reload();
    const QVariant stored = defaults.ObjectForKey(kCombineInfoKey);
    if (stored.isValid() || emptyWhenNone)
        gList = defaults.DictionaryForKey(kCombineInfoKey);
}

// Under gListMutex: the stored form is rewritten whole.
void WriteListLocked() {
    if (!gList)
        return;
    UserDefaults& defaults = NCombining::TMDefaults();
    defaults.RemoveObject(kCombineInfoKey);
    defaults.SetObject(kCombineInfoKey, *gList);
    // Unsaved, the list is lost with the program and its parts are never joined: say so.
    if (!defaults.Synchronize())
        std::fprintf(stderr, "The list of files to combine could not be saved to %s\n",
                     qPrintable(NCombining::TMFilePath()));
}

CString TargetString(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    CFStringRef made = CFStringCreateWithCString(nullptr, bytes.constData(), kCFStringEncodingUTF8);
    CString held(made);
    if (made != nullptr)
        CFRelease(made);
    return held;
}

bool MakeTargetWhenMissing(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST;
    close(fd);
    return true;
}

// A part's file as the join opens it: a bare name lies in the user's temporary folder.
QString PartFile(const QString& part) {
    if (part.isEmpty() || QDir::isAbsolutePath(part))
        return QDir::cleanPath(part);
    return QDir::cleanPath(QFile::decodeName(UserTemporaryFolder().c_str()) + QLatin1Char('/') + part);
}

// The four part names and the started flag of a stored entry; false for what this program never writes: a
// target that is not a full path, a value that is not a list of four names and a number, or no name at all.
bool ReadEntry(const QString& target, const QVariant& value, QString (&parts)[kPartCount], bool* started) {
    if (target.isEmpty() || !QDir::isAbsolutePath(target) || value.typeId() != QMetaType::QVariantList)
        return false;
    const QVariantList entry = value.toList();
    if (entry.size() <= kStartedIndex)
        return false;
    bool named = false;
    for (int i = 0; i < kPartCount; ++i) {
        const int type = entry.at(i).typeId();
        if (type != QMetaType::QString && type != QMetaType::QByteArray)
            return false;
        parts[i] = entry.at(i).toString();
        named = named || !parts[i].isEmpty();
    }
    *started = entry.at(kStartedIndex).toInt() == 1;
    return named;
}

// How many entries name each part file.
QHash<QString, int> PartUses(const QVariantMap& list) {
    QHash<QString, int> uses;
    for (auto it = list.cbegin(); it != list.cend(); ++it) {
        QString parts[kPartCount];
        bool started = false;
        if (!ReadEntry(it.key(), it.value(), parts, &started))
            continue;
        QSet<QString> named;
        for (const QString& part : parts)
            if (!part.isEmpty())
                named.insert(PartFile(part));
        for (const QString& file : named)
            ++uses[file];
    }
    return uses;
}

bool Exists(const QString& path, struct stat* info) {
    return stat(QFile::encodeName(path).constData(), info) == 0;
}

bool APartIsLeft(const QString (&parts)[kPartCount]) {
    struct stat info;
    for (const QString& part : parts)
        if (!part.isEmpty() && Exists(PartFile(part), &info))
            return true;
    return false;
}

// Why an entry is left as it is, untouched, for another launch; null when it can be joined. A join reads
// every part whole into the target and then deletes it, so a part that is the target, or that another target
// claims too, would lose data; a pipe or a device would hold the worker, and the quit with it, forever.
const char* WhyNotJoined(const QString& target, const QString (&parts)[kPartCount], bool started,
                         const QHash<QString, int>& uses) {
    struct stat targetInfo;
    const bool targetExists = Exists(target, &targetInfo);
    if (targetExists && !S_ISREG(targetInfo.st_mode))
        return "the target is not a plain file";
    bool partMissing = false;
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        const QString file = PartFile(part);
        if (file == QDir::cleanPath(target))
            return "a part is the target itself";
        if (uses.value(file) > 1)
            return "a part is listed for another target too";
        struct stat info;
        if (!Exists(file, &info)) {
            partMissing = true;
            continue;
        }
        if (!S_ISREG(info.st_mode))
            return "a part is not a plain file";
        if (targetExists && info.st_dev == targetInfo.st_dev && info.st_ino == targetInfo.st_ino)
            return "a part is the target itself";
    }
    // The parts joined before the stop went into the target that is gone: a new one would miss them.
    if (started && !targetExists && partMissing)
        return "the target went away after parts were joined into it";
    return nullptr;
}

} // namespace

NCombining* NCombining::Link() {
    static NCombining combining;
    return &combining;
}

QString NCombining::TMFilePath() {
    return QFileInfo(UserDefaults::DefaultFilePath()).path() + QStringLiteral("/Kestrow TM.plist");
}

UserDefaults& NCombining::TMDefaults() {
    static UserDefaults defaults(TMFilePath());
    return defaults;
}

int NCombining::RunningWorkers() {
    return gWorkers.load();
}

void NCombining::StartCombining() {
    if (gStop.load() == nullptr)
        gStop.store(new CProtected<bool>(false));
    // Claimed here, not by the worker: two starts in a row must not both find it clear.
    if (gRunning.exchange(true))
        return;
    {
        std::lock_guard lock(gListMutex);
        LoadListLocked(false);
    }
    ++gWorkers;
    std::thread(&NCombining::CombineFile).detach();
}

void NCombining::CombineFile() {
    CProtected<bool>* stop = gStop.load();
    if (JoinStoredTargets(stop)) {
        {
            std::lock_guard lock(gListMutex);
            WriteListLocked();
        }
        stop->Write(false);
    }
    // Cleared before the count drops: whoever sees no worker may start the next one at once.
    gRunning.store(false);
    --gWorkers;
}

bool NCombining::JoinStoredTargets(CProtected<bool>* stop) {
    {
        std::lock_guard lock(gListMutex);
        if (!gList || gList->isEmpty())
            return false;
    }
    // Each entry is tried once per run: a target that cannot be made, or a join that met a full disk, waits
    // for the next launch instead of being met again at every pass.
    QSet<QString> tried;
    for (;;) {
        QVariantMap pass;
        {
            std::lock_guard lock(gListMutex);
            if (gList)
                pass = *gList;
        }
        const QHash<QString, int> uses = PartUses(pass);
        bool joinedAny = false;
        for (auto it = pass.cbegin(); it != pass.cend(); ++it) {
            const QString& target = it.key();
            if (tried.contains(target))
                continue;
            tried.insert(target);
            QString parts[kPartCount];
            bool started = false;
            if (!ReadEntry(target, it.value(), parts, &started)) {
                // Not an entry this program wrote: nothing of it is made, read or deleted.
                std::fprintf(stderr, "Dropping the combine entry of %s: it is not an entry of part files\n",
                             qPrintable(target));
                std::lock_guard lock(gListMutex);
                if (gList)
                    gList->remove(target);
                continue;
            }
            if (const char* why = WhyNotJoined(target, parts, started, uses)) {
                std::fprintf(stderr, "Not joining the parts of %s: %s\n", qPrintable(target), why);
                continue;
            }
            if (!MakeTargetWhenMissing(target))
                continue;
            // Made just now: a part that is a link to it shows only from here on.
            if (const char* why = WhyNotJoined(target, parts, false, uses)) {
                std::fprintf(stderr, "Not joining the parts of %s: %s\n", qPrintable(target), why);
                continue;
            }
            {
                std::lock_guard lock(gListMutex);
                if (!gList)
                    continue;
                auto found = gList->find(target);
                // Gone, or replaced since the pass began: the next launch takes it as it is then.
                if (found == gList->end() || found.value() != it.value())
                    continue;
                QVariantList entry = found.value().toList();
                entry[kStartedIndex] = 1;
                found.value() = entry;
            }
            joinedAny = true;
            QByteArray names[kPartCount];
            const char* pointers[kPartCount];
            for (int i = 0; i < kPartCount; ++i) {
                names[i] = QFile::encodeName(parts[i]);
                pointers[i] = names[i].constData();
            }
            const OSErr result = CombineSegmentFiles(pointers, TargetString(target), stop);
            // A full disk keeps the parts with their records' offsets, and a part that could not be read is
            // kept whole: the next launch finishes the join. A target is done once none of its parts is left.
            const bool keep = result == kCombineStoppedErr || result == dskFulErr || result == dirFulErr ||
                              (result != noErr && APartIsLeft(parts));
            if (result != noErr && result != kCombineStoppedErr)
                std::fprintf(stderr, "Joining the parts of %s failed (%d)%s\n", qPrintable(target), result,
                             keep ? ": kept for the next launch" : "");
            if (!keep) {
                std::lock_guard lock(gListMutex);
                gList->remove(target);
            }
            if (stop->Read())
                return true;
        }
        if (!joinedAny || stop->Read())
            return true;
    }
}

void NCombining::StopCombining() {
    if (CProtected<bool>* stop = gStop.load(); stop != nullptr && gRunning.load()) {
        stop->Write(true);
        while (gRunning.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop->Write(false);
    }
    std::lock_guard lock(gListMutex);
    WriteListLocked();
    delete gStop.exchange(nullptr);
    gList.reset();
}

void NCombining::AddToCombineList(const QByteArray (&parts)[4], const QString& target) {
    if (target.isEmpty())
        return;
    QVariantList entry;
    for (const QByteArray& part : parts)
        entry.append(QFile::decodeName(part));
    entry.append(0);
    std::lock_guard lock(gListMutex);
    LoadListLocked(true);
    gList->insert(target, entry);
}

bool NCombining::CheckCombineList(const FileInfoClass& file) {
    QString folder;
    if (file.ref != nullptr && !file.ref->path.empty())
        folder = QFileInfo(QFile::decodeName(file.ref->path.c_str())).path();
    else if (file.spec != nullptr && !file.spec->parent.empty())
        folder = QFile::decodeName(file.spec->parent.c_str());
    const QByteArray name(file.name.Text());
    if (folder.isEmpty() || name.isEmpty())
        return true;
    const QString path =
        (folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) + QFile::decodeName(name);
    std::lock_guard lock(gListMutex);
    LoadListLocked(false);
    return !gList || gList->isEmpty() || !gList->contains(path);
}
