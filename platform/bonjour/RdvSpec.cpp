/*
 * Reads the spec text out of the first string of a raw TXT record, and reads fixed-width number
 * fields out of that text.
 */
#include "platform/bonjour/RdvSpec.h"

namespace {
constexpr qsizetype kMinSpecLength = 14;
constexpr qsizetype kMaxTxtRecord = 254;
constexpr qsizetype kFieldWidth = 5;
} // namespace

QString RdvSpecFromTxtRecord(const QByteArray& record) {
    if (record.isEmpty() || record.size() > kMaxTxtRecord)
        return QString();
    // The length byte is cut to the bytes present: a 5-byte record whose first byte is 200 gives
    // min(200, 4) = 4 characters.
    const qsizetype length = qMin<qsizetype>(static_cast<unsigned char>(record.at(0)), record.size() - 1);
    return QString::fromUtf8(record.constData() + 1, length);
}

int GetRdvParam(const QString& spec, int param) {
    if (spec.size() < kMinSpecLength)
        return 0;
    switch (param) {
    case 1:
        // Characters 4 to 8, with spaces trimmed; a field that is not a number gives 0 through
        // toInt.
        return spec.mid(4, kFieldWidth).trimmed().toInt();
    case 2:
        return spec.mid(9, kFieldWidth).trimmed().toInt();
    case 3:
        // A 14-character text has no flag character: not authorized.
        return spec.size() > kMinSpecLength && spec.at(kMinSpecLength) == QLatin1Char('A') ? 1 : 0;
    default:
        return 0;
    }
}
