/*
 * Holds the offered categories in one function-local static list, and reads a list pointer back
 * out of an answer payload.
 */
#include "protocols/youtube/YouTubeUpload.h"

#include <cstring>

namespace youtube {

namespace {
QList<YouTubeCategory>& Offered() {
    static QList<YouTubeCategory> list;
    return list;
}
} // namespace

void SetOfferedCategories(const QList<YouTubeCategory>& categories) {
    Offered() = categories;
}

const QList<YouTubeCategory>& OfferedCategories() {
    return Offered();
}

QList<YouTubeUploadRecord>* TakeUploadAnswer(const char* payload, unsigned length) {
    QList<YouTubeUploadRecord>* records = nullptr;
    // The payload must be exactly a pointer's bytes, 8 on a 64-bit build; any other length gives
    // null.
    if (payload == nullptr || length != sizeof records)
        return nullptr;
    std::memcpy(&records, payload, sizeof records);
    return records;
}

} // namespace youtube
