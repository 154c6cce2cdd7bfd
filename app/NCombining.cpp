#include "app/NCombining.h"

#include "engine/transfer/CombineSegmentFiles.h"
#include "engine/transfer/SegmentPartFile.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/threads/CProtected.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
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
    defaults.Synchronize();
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
    if (access(name.constData(), F_OK) == 0)
        return true;
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST;
    close(fd);
    return true;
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
    {
        std::lock_guard lock(gListMutex);
        if (!gList || gList->isEmpty()) {
            gRunning.store(false);
            --gWorkers;
            return;
        }
    }
    // Each entry is tried once per run: a target that cannot be made, or a join that met a full disk, waits
    // for the next launch instead of being met again at every pass.
    QSet<QString> tried;
    bool stopped = false;
    while (!stopped) {
        QStringList keys;
        {
            std::lock_guard lock(gListMutex);
            if (gList)
                keys = gList->keys();
        }
        bool joinedAny = false;
        for (const QString& target : keys) {
            if (tried.contains(target))
                continue;
            tried.insert(target);
            if (!MakeTargetWhenMissing(target))
                continue;
            QByteArray parts[kPartCount];
            {
                std::lock_guard lock(gListMutex);
                auto found = gList->find(target);
                if (found == gList->end())
                    continue;
                QVariantList entry = found.value().toList();
                if (entry.size() <= kStartedIndex) {
                    // Not an entry this program wrote: nothing to join.
                    gList->erase(found);
                    continue;
                }
                for (int i = 0; i < kPartCount; ++i)
                    parts[i] = QFile::encodeName(entry.at(i).toString());
                entry[kStartedIndex] = 1;
                found.value() = entry;
            }
            joinedAny = true;
            const char* names[kPartCount];
            for (int i = 0; i < kPartCount; ++i)
                names[i] = parts[i].constData();
            const OSErr result = CombineSegmentFiles(names, TargetString(target), stop);
            // A full disk keeps the parts with their records' offsets: the next launch finishes the join.
            const bool keep = result == kCombineStoppedErr || result == dskFulErr || result == dirFulErr;
            if (result != noErr && result != kCombineStoppedErr)
                std::fprintf(stderr, "Joining the parts of %s failed (%d)%s\n", qPrintable(target), result,
                             keep ? ": kept for the next launch" : "");
            if (!keep) {
                std::lock_guard lock(gListMutex);
                gList->remove(target);
            }
            if (stop->Read()) {
                stopped = true;
                break;
            }
        }
        if (!joinedAny || stop->Read())
            break;
    }
    {
        std::lock_guard lock(gListMutex);
        WriteListLocked();
    }
    stop->Write(false);
    --gWorkers;
    gRunning.store(false);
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
