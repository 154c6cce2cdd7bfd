#include "foundation/util/NPasswordTransformer.h"

#include "foundation/util/NChModTransformer.h"
#include "foundation/util/PasswordScramble.h"

#include <QByteArray>
#include <QString>

QVariant NPasswordTransformer::TransformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QByteArray)
        return QString();
    QByteArray data = value.toByteArray();
    if (data.isEmpty())
        return QString();
    // Read by length: a scrambled 'm' is a 0 byte too, so only the one terminating 0 is dropped.
    if (data.endsWith('\0'))
        data.chop(1);
    const std::string plain =
        UnscrambleBytes(std::string(data.constData() + 1, static_cast<size_t>(data.size() - 1)));
    return QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size())).trimmed();
}

QVariant NPasswordTransformer::ReverseTransformedValue(const QVariant& value) const {
    if (value.typeId() != QMetaType::QString)
        return QByteArray();
    const QByteArray utf8 = value.toString().trimmed().toUtf8();
    if (utf8.isEmpty())
        return QByteArray();
    const std::string scrambled =
        ScrambleBytes(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
    QByteArray out;
    out.append(kScrambledBase64Marker);
    out.append(scrambled.data(), static_cast<qsizetype>(scrambled.size()));
    out.append('\0');
    return out;
}

void RegisterAddressBookTransformers() {
    ValueTransformer::SetValueTransformer(QString::fromLatin1(NPasswordTransformer::kName),
                                          std::make_shared<NPasswordTransformer>());
    ValueTransformer::SetValueTransformer(QString::fromLatin1(NChModTransformer::kName),
                                          std::make_shared<NChModTransformer>());
}
