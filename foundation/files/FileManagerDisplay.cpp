// Display paths and dates of local items.
#include "foundation/files/FileManager.h"

#include "foundation/files/FileNames.h"
#include "platform/cf/CFBundle.h"
#include "platform/folders/MountPoints.h"

#include <QTimeZone>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

namespace {

bool IsInside(const std::string& path, const std::string& folder) {
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// The components below the volume's mount point, from the top down.
std::vector<std::string> ComponentsBelow(const std::string& path, const std::string& mountPoint) {
    std::vector<std::string> parts;
    const std::string rest =
        mountPoint == "/" ? path.substr(1) : path.substr(std::min(path.size(), mountPoint.size() + 1));
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        if (end > start)
            parts.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

void HoldIn(CString* out, CFStringRef taken) {
    *out = taken;
    if (taken != nullptr)
        CFRelease(taken);
}

bool FormatLocal(const UTCDateTime& date, const char* format, CString* text) {
    if (text == nullptr)
        return false;
    const time_t t = static_cast<time_t>(UnixSecondsFromUTCDateTime(date));
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return false;
    // The user's locale for this call only: the process-wide one belongs to the application.
    locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr))
        user = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char buffer[256];
    const size_t n = strftime_l(buffer, sizeof buffer, format, &local, user);
    freelocale(user);
    if (n == 0)
        return false;
    std::string out(buffer, n);
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    HoldIn(text, CreateCFStringFromFileName(out));
    return !text->IsEmpty();
}

} // namespace

std::string VolumeNameOfPath(const std::string& path, std::string* mountPoint) {
    std::string best = "/";
    for (const MountPoint& m : ListMountPoints())
        if (IsInside(path, m.path) && m.path.size() > best.size())
            best = m.path;
    if (mountPoint != nullptr)
        *mountPoint = best;
    return best == "/" ? "/" : PathLastComponent(best);
}

bool FSSpecGetVolumeLabel(const FSSpec* spec, CFStringRef* label) {
    if (spec == nullptr || label == nullptr)
        return false;
    if (spec->vRefNum == kDisksViewRefNum) {
        *label =
            CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("MsgDisksView"), nullptr, nullptr);
        return *label != nullptr;
    }
    const std::string path = FSSpecPath(*spec);
    if (path.empty())
        return false;
    std::string mountPoint;
    const std::string volume = VolumeNameOfPath(path, &mountPoint);
    if (path == mountPoint) {
        *label = CreateCFStringFromFileName(volume);
    } else {
        const std::string name = spec->name.empty() ? "?" : spec->name;
        // A volume without a name of its own (the root file system, named by its mount point) puts nothing
        // before the item's name: "/::Projects" would read as a broken path, not as a place.
        *label = CreateCFStringFromFileName(volume == mountPoint ? name : volume + "::" + name);
    }
    return *label != nullptr;
}

bool FSRefMakeVolumePath(const FSRef* ref, char* buffer, size_t size) {
    if (ref == nullptr || buffer == nullptr || size == 0 || ref->path.empty())
        return false;
    std::string mountPoint;
    const std::string volume = VolumeNameOfPath(ref->path, &mountPoint);
    std::string out;
    int levels = 0;
    auto add = [&](const std::string& name, char separator) {
        if (out.size() + name.size() + 1 < size) { // a name that does not fit is left out
            out += name;
            out += separator;
            ++levels;
        }
    };
    add(volume, ':');
    for (const std::string& part : ComponentsBelow(ref->path, mountPoint))
        add(part, '/');
    if (levels >= 2 && !out.empty())
        out.pop_back();
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return true;
}

bool FSSpecMakeVolumePath(const FSSpec* spec, char* buffer, size_t size) {
    FSRef ref;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSRefMakeVolumePath(&ref, buffer, size);
}

bool FSRefCopyLocalizedPathArray(QVariantList* array, const FSRef* ref, bool namesOnly) {
    if (array == nullptr || ref == nullptr || ref->path.empty())
        return false;
    std::string mountPoint;
    const std::string volume = VolumeNameOfPath(ref->path, &mountPoint);
    QVariantList out;
    std::string path = ref->path;
    for (;;) {
        const bool top = path == mountPoint || path == "/";
        const QString name = QString::fromUtf8(top ? volume : PathLastComponent(path));
        if (namesOnly) {
            out.append(name);
        } else {
            QVariantMap element;
            element.insert("n", name);
            element.insert("f", QByteArray::fromStdString(path));
            out.append(element);
        }
        if (top)
            break;
        path = PathParent(path);
    }
    *array = out;
    return true;
}

bool FSRefToLocalizedColonPath(const FSRef* ref, CString* path) {
    if (ref == nullptr || path == nullptr || ref->path.empty())
        return false;
    std::string mountPoint;
    std::string out = VolumeNameOfPath(ref->path, &mountPoint);
    for (const std::string& part : ComponentsBelow(ref->path, mountPoint))
        out += ":" + part;
    HoldIn(path, CreateCFStringFromFileName(out));
    return !path->IsEmpty();
}

bool FSSpecToLocalizedColonPath(const FSSpec* spec, CString* path) {
    FSRef ref;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSRefToLocalizedColonPath(&ref, path);
}

namespace {
// mktime re-reads the zone rules on every call when TZ is unset, which made it most of the cost of parsing a
// long listing. So the local offset from UTC is cached per thread and per day (at most 65,536 days): a day
// whose offset is the same at its first and last second is converted with plain arithmetic; only the few days
// on which the clocks change go to mktime. The zone setting is part of the key, so a change of TZ is seen at
// once.
time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    auto make = [](int y, int mo, int d, int h, int mi, int se) {
        struct tm t {};
        t.tm_year = y;
        t.tm_mon = mo;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = se;
        t.tm_isdst = -1;
        return mktime(&t);
    };
    // timegm for a valid date, by the civil-calendar day count: timegm itself converts through the zone
    // machinery and cost as much as the rest of an entry.
    auto utc = [](int y, int mo, int d, int h, int mi, int se) {
        int64_t year = static_cast<int64_t>(y) + 1900;
        const int64_t m = mo + 1;
        year -= m <= 2 ? 1 : 0;
        const int64_t era = (year >= 0 ? year : year - 399) / 400;
        const int64_t yearOfEra = year - era * 400;
        const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        const int64_t days = era * 146097 + dayOfEra - 719468;
        return static_cast<time_t>(days * 86400 + h * 3600 + mi * 60 + se);
    };
    const bool plain = month >= 0 && month < 12 && day >= 1 && day <= 28 && hour >= 0 && hour < 24 &&
                       minute >= 0 && minute < 60 && second >= 0 && second < 60;
    if (!plain) // days 29-31 may not exist in the month: leave the normalising to mktime
        return make(year, month, day, hour, minute, second);

    // Local minus UTC for each day seen, or kChanges for a day on which the clocks change.
    constexpr time_t kChanges = std::numeric_limits<time_t>::min();
    // A day's slot in a direct-mapped table: a lookup costs no hashing or allocation, and the days of about
    // forty consecutive years have slots of their own (the key advances by 384 a year).
    struct Day {
        int64_t key = -1;
        time_t offset = 0;
    };
    constexpr size_t kSlots = 16384;
    thread_local std::vector<Day> days(kSlots);
    constexpr size_t kMonthSlots = 1024;
    thread_local std::vector<Day> months(kMonthSlots);
    thread_local std::string daysZone = "unset";
    // "=" marks a set TZ, so an empty TZ and none are told apart; compared without making a string.
    const char* zoneVariable = std::getenv("TZ");
    const bool sameZone = zoneVariable != nullptr
                              ? daysZone.size() == std::strlen(zoneVariable) + 1 && daysZone[0] == '=' &&
                                    daysZone.compare(1, std::string::npos, zoneVariable) == 0
                              : daysZone.empty();
    if (!sameZone) {
        std::fill(days.begin(), days.end(), Day{});
        std::fill(months.begin(), months.end(), Day{});
        daysZone = zoneVariable != nullptr ? std::string("=") + zoneVariable : std::string();
    }
    auto dayOffset = [&](int d) {
        const int64_t key = (static_cast<int64_t>(year) * 12 + month) * 32 + d;
        Day& slot = days[static_cast<size_t>(key) % kSlots];
        if (slot.key != key) {
            const time_t first = make(year, month, d, 0, 0, 0);
            const time_t last = make(year, month, d, 23, 59, 59);
            const time_t firstOffset = utc(year, month, d, 0, 0, 0) - first;
            const time_t endOffset = utc(year, month, d, 23, 59, 59) - last;
            const bool steady = first != -1 && last != -1 && firstOffset == endOffset;
            slot.key = key;
            slot.offset = steady ? firstOffset : kChanges;
        }
        return slot.offset;
    };
    // Most months have one offset on all of days 1-28: those are answered from a table small enough to
    // stay in the cache, where the day table, read at random by a long listing, missed on nearly every
    // entry.
    const int64_t monthKey = static_cast<int64_t>(year) * 12 + month;
    Day& monthSlot = months[static_cast<size_t>(monthKey) % kMonthSlots];
    if (monthSlot.key != monthKey) {
        time_t offset = dayOffset(1);
        for (int d = 2; d <= 28 && offset != kChanges; ++d)
            if (dayOffset(d) != offset)
                offset = kChanges;
        monthSlot.key = monthKey;
        monthSlot.offset = offset;
    }
    const time_t lastOffset = monthSlot.offset != kChanges ? monthSlot.offset : dayOffset(day);
    if (lastOffset == kChanges)
        return make(year, month, day, hour, minute, second);
    return utc(year, month, day, hour, minute, second) - lastOffset;
}
} // namespace

UTCDateTime DateFieldsToUTCDateTime(const int fields[6]) {
    if (fields == nullptr)
        return UTCDateTime{};
    const int year = fields[0];
    const int tmYear = year < 50 ? year + 100 : year > 1900 ? year - 1900 : year;
    const time_t seconds = LocalSeconds(tmYear, fields[1] - 1, fields[2], fields[3], fields[4], fields[5]);
    return UTCDateTimeFromUnixSeconds(static_cast<int64_t>(seconds));
}

bool UTCDateTimeIsSet(const UTCDateTime& date) {
    return date.highSeconds != 0 || date.lowSeconds != 0;
}

QDateTime UTCDateTimeToCFDate(const UTCDateTime& date) {
    const struct timespec t = TimespecFromUTCDateTime(date);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000,
                                          Qt::UTC);
}

UTCDateTime CFDateToUTCDateTime(const QDateTime& date) {
    if (!date.isValid())
        return UTCDateTime{};
    const qint64 ms = date.toMSecsSinceEpoch();
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    t.tv_nsec = static_cast<long>((ms - static_cast<qint64>(t.tv_sec) * 1000) * 1000000);
    return UTCDateTimeFromTimespec(t);
}

bool FormatUTCDate(const UTCDateTime& date, CString* text, int style) {
    const char* format = style == 2 ? "%e %b %Y" : style == 1 ? "%e %B %Y" : "%x";
    return FormatLocal(date, format, text);
}

bool FormatUTCTime(const UTCDateTime& date, CString* text, int style) {
    const char* format = style == 0 ? "%H:%M" : style == 1 ? "%X" : "%X %Z";
    return FormatLocal(date, format, text);
}
