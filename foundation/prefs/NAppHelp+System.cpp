// NAppHelp: the machine, the user, permissions, dates, unique names, processes and byte counts.
#include "foundation/prefs/NAppHelp.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/time.h>

namespace {
constexpr int kPermTextLength = 10;
constexpr uint16_t kPermBits[9] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
// The file-type bits; the cases below are the standard type values (FIFO, character device,
// folder, block device, link, socket), and others show '-'.
constexpr uint32_t kTypeMask = 0xF000;
constexpr int kStandardizedZoneSeconds = 3600; // the fixed offset of the standardised time text
// A size moves up a unit only while above 1000, though a unit is 1024: 1000 bytes stays "1000 B",
// while 1001 bytes is 0.98 kB, shown as "1 kB".
constexpr double kBytesStepLimit = 1000;
constexpr double kBytesUnit = 1024;
const char* const kByteUnits[] = {"B", "kB", "MB", "GB", "TB"};
// Each of the three waits in DefaultDesktopHandler may take this long, so a stuck helper can hold
// the call for about nine seconds.
constexpr int kProcessLookupMs = 3000;
// Below this a number's text is made here; above, the general formatting makes it.
constexpr double kFixedTextBelow = 1e15;

// A number from 0 to kFixedTextBelow with `decimals` places (at most 2) and a unit after a space, halves
// rounded away from zero as the general formatting rounds them, made from the number's exact binary value:
// that formatting was the largest cost of making a large folder's rows.
QString FixedText(double value, int decimals, const char* unit) {
    int exponent = 0;
    const double mantissa =
        std::frexp(value, &exponent); // value = mantissa * 2^exponent, 0.5 <= mantissa < 1
    const auto digits = static_cast<unsigned __int128>(std::ldexp(mantissa, 53)); // exact: 53 bits
    const int shift = 53 - exponent;                                              // value = digits / 2^shift
    unsigned __int128 scaled = digits;
    for (int i = 0; i < decimals; ++i)
        scaled *= 10;
    // Adding 2^(shift-1) before shifting rounds halves up. For 1.5 with one decimal, digits is
    // 0.75*2^53 and shift 52; times 10 that is 15*2^52, which shifts to 15. Below 1e15, shift is
    // at least 3.
    unsigned __int128 wide = 0;
    if (shift <= 0)
        wide = scaled << -shift;
    else if (shift < 127)
        wide = (scaled + (static_cast<unsigned __int128>(1) << (shift - 1))) >> shift;
    auto rounded = static_cast<uint64_t>(wide); // below 10^17
    char text[64];
    const size_t unitLength = std::strlen(unit);
    char* const end = text + sizeof text;
    // The text is built backwards from the end of the buffer: the unit, a space, then digits from
    // the lowest place, with the point put in once `decimals` digits are written.
    char* at = end - unitLength;
    std::memcpy(at, unit, unitLength);
    *--at = ' ';
    // At least decimals + 1 digits are written so a value below 1 keeps its leading zero: 0.05
    // with two decimals rounds to 5 and prints "0.05".
    for (int place = 0; place <= decimals || rounded > 0; ++place) {
        if (place == decimals && decimals > 0)
            *--at = '.';
        *--at = static_cast<char>('0' + static_cast<int>(rounded % 10));
        rounded /= 10;
    }
    return QString::fromLatin1(at, end - at);
}
} // namespace

bool NAppHelp::GetMyIPAddress(uint32_t* address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    // The first interface in getifaddrs order that is up, not loopback and has an IPv4 address
    // wins; its address is copied in network byte order.
    for (ifaddrs* ifa = list; ifa != nullptr && !found; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(ifa->ifa_flags & IFF_UP) || (ifa->ifa_flags & IFF_LOOPBACK))
            continue;
        if (address)
            *address = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr;
        found = true;
    }
    freeifaddrs(list);
    return found;
}

QString NAppHelp::GetUserEmail() {
    return GetUserEmail2();
}

QString NAppHelp::GetUserEmail2() {
    return QString::fromLocal8Bit(qgetenv("EMAIL")).trimmed();
}

uint16_t NAppHelp::GetPermCode(const char* text) {
    if (text == nullptr)
        return 0;
    uint16_t code = 0;
    // Character 0, the type letter, is skipped; characters 1 to 9 map to the nine bits, any listed
    // letter setting its position's bit: "-rwxr-x---" gives 0750. Empty or short text stops at its
    // NUL.
    bool ended = text[0] == '\0';
    for (int i = 1; i < kPermTextLength && !ended; ++i) {
        const char c = text[i];
        if (c == '\0') {
            ended = true;
            break;
        }
        // "s" and "t" stand for the execute bit plus a special bit, which is never passed on.
        if (std::strchr("rwxeRWXEst", c) != nullptr)
            code |= kPermBits[i - 1];
    }
    return code;
}

std::array<char, 11> NAppHelp::GetPermString(uint32_t mode) {
    std::array<char, 11> text{};
    switch (mode & kTypeMask) {
    case 0x1000:
        text[0] = 'p';
        break;
    case 0x2000:
        text[0] = 'c';
        break;
    case 0x4000:
        text[0] = 'd';
        break;
    case 0x6000:
        text[0] = 'b';
        break;
    case 0xA000:
        text[0] = 'l';
        break;
    case 0xC000:
        text[0] = 's';
        break;
    default:
        text[0] = '-';
        break;
    }
    static constexpr char kLetters[] = "rwx";
    for (int i = 0; i < 9; ++i)
        text[i + 1] = (mode & kPermBits[i]) ? kLetters[i % 3] : '-';
    text[10] = '\0';
    return text;
}

QString NAppHelp::StandarizedDateTime(const QDateTime& utcNow) {
    // The text is UTC plus one hour in every season, whatever the local zone: 23:30 UTC on a
    // month's last day shows as 00:30 on the first of the next month.
    const QDateTime t = utcNow.toUTC().addSecs(kStandardizedZoneSeconds);
    const QDate d = t.date();
    const QTime h = t.time();
    return QString::asprintf("%02d:%02d %02d.%02d.%04d", h.hour(), h.minute(), d.day(), d.month(), d.year());
}

QString NAppHelp::GetStandarizedDateTime() {
    return StandarizedDateTime(QDateTime::currentDateTimeUtc());
}

QDateTime NAppHelp::CurrentDateWithZeroSec() {
    QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    now.setTime(QTime(t.hour(), t.minute(), 0, 0));
    return now;
}

QString NAppHelp::CreateUniqueString(const QString& prefix) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return prefix + QString::asprintf("%lx-%lx", static_cast<unsigned long>(tv.tv_sec),
                                      static_cast<unsigned long>(tv.tv_usec));
}

namespace {
// Calls `visit(pid, programPath)` for the running processes whose name is `name` until it answers true.
template <typename Visit> void ForEachProcessNamed(const QString& name, Visit visit) {
    if (name.isEmpty())
        return;
    // Each numeric entry of /proc is a process; the exe link of another user's process may not be
    // readable, leaving its program path empty.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
        if (!ok || pid <= 0)
            continue;
        const QString base = QStringLiteral("/proc/") + entry;
        const QString exe = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
        QFile comm(base + QStringLiteral("/comm"));
        QString commName;
        if (comm.open(QIODevice::ReadOnly))
            commName = QString::fromLocal8Bit(comm.readAll()).trimmed();
        // The kernel keeps 15 characters of a name; the program's file name tells longer ones.
        if (commName != name && QFileInfo(exe).fileName() != name)
            continue;
        if (visit(pid, exe))
            return;
    }
}
} // namespace

pid_t NAppHelp::GetPID(const QString& name) {
    pid_t found = 0;
    // The first match in /proc's listing order wins; 0 means none found.
    ForEachProcessNamed(name, [&](pid_t pid, const QString&) {
        found = pid;
        return true;
    });
    return found;
}

QString NAppHelp::GetProcessPath(const QString& name) {
    QString found;
    ForEachProcessNamed(name, [&](pid_t, const QString& exe) {
        // A match whose program path cannot be read is passed over, so a later match with a
        // readable path can answer.
        if (exe.isEmpty())
            return false;
        found = exe;
        return true;
    });
    return found;
}

bool NAppHelp::NSPathToUnix(const QString& path, char* unixPath, size_t maxLen) {
    const QByteArray bytes = QFile::encodeName(path);
    // maxLen must hold the bytes and the terminating NUL: a 5-byte path needs at least 6. An empty
    // path gives false.
    if (unixPath == nullptr || bytes.isEmpty() || static_cast<size_t>(bytes.size()) + 1 > maxLen)
        return false;
    std::memcpy(unixPath, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
    return true;
}

QString NAppHelp::CFStringDirName(const QString& path) {
    QString p = path;
    // Trailing slashes go first, but a lone "/" is kept: "/a/b/" gives "/a", "/a" gives "/", and
    // "b" with no slash gives an empty string.
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

QString NAppHelp::CFStringFileName(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    // Otherwise the text after the last slash: "/a/b/" gives "b", and a path with no slash is
    // returned whole.
    if (p == QLatin1String("/"))
        return p;
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString NAppHelp::DefaultDesktopHandler(const QString& mimeType) {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // A helper that fails to start or finish in time is killed and waited for, and the answer is
    // empty.
    if (!query.waitForStarted(kProcessLookupMs) || !query.waitForFinished(kProcessLookupMs)) {
        query.kill();
        query.waitForFinished(kProcessLookupMs);
        return QString();
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

bool NAppHelp::IsCurrentAppFTPHelper() {
    return DefaultDesktopHandler(QStringLiteral("x-scheme-handler/ftp"))
               .compare(AppDesktopId(), Qt::CaseInsensitive) == 0;
}

QString NAppHelp::BytesToString(double bytes) {
    int unit = 0;
    const int lastUnit = static_cast<int>(std::size(kByteUnits)) - 1;
    while (bytes > kBytesStepLimit && unit < lastUnit) {
        bytes *= 1.0 / kBytesUnit;
        ++unit;
    }
    const double fraction = bytes - std::floor(bytes);
    int decimals = 0;
    // Bytes and kB show whole numbers, MB one decimal and GB or TB two, but only when the fraction
    // is at least 0.1: 1.05 MB prints "1 MB", and 1.96 MB rounds to "2.0 MB".
    if (unit == 2 && fraction >= 0.1)
        decimals = 1;
    else if (unit >= 3 && fraction >= 0.1)
        decimals = 2;
    if (!(bytes >= 0 && bytes < kFixedTextBelow)) // negative, too large, or not a number
        return QString::asprintf("%.*f %s", decimals, bytes, kByteUnits[unit]);
    return FixedText(bytes, decimals, kByteUnits[unit]);
}

std::vector<NAppHelp::SoundEntry> NAppHelp::SystemSounds(const QString& folder) {
    std::vector<SoundEntry> sounds;
    static const QStringList kSoundFiles = {QStringLiteral("*.oga"), QStringLiteral("*.ogg"),
                                            QStringLiteral("*.wav"), QStringLiteral("*.flac")};
    QDirIterator it(folder, kSoundFiles, QDir::Files,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Files whose name, or any folder in whose path, starts with a dot are left out.
        if (info.fileName().startsWith(QLatin1Char('.')) || info.path().contains(QLatin1String("/.")))
            continue;
        sounds.push_back({info.filePath(), info.completeBaseName()});
    }
    // Sorted by full path, so the order does not depend on the walk; display names can repeat
    // across subfolders or formats.
    std::sort(sounds.begin(), sounds.end(),
              [](const SoundEntry& a, const SoundEntry& b) { return a.path < b.path; });
    return sounds;
}
