/*
 * Helpers that turn address-book values into the engine's CServerInfo record. The password and
 * proxy text are unscrambled through one shared transformer, and name() gives an address without
 * its password.
 */
#include "addressbook/ServerRecord.h"

#include "addressbook/AddressBookConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/util/ConnectionURL.h"
#include "foundation/util/NPasswordTransformer.h"

namespace {

const NPasswordTransformer& Transformer() {
    // One transformer, made on first use and shared by every scramble and unscramble call.
    static const NPasswordTransformer transformer;
    return transformer;
}

XString Utf8Bytes(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return XString(bytes.constData());
}

CString HeldString(const QString& text) {
    // The created string is released once held has been built from it.
    CFStringRef made = CFStringCreateWithQString(text);
    CString held(made);
    CFRelease(made);
    return held;
}

} // namespace

QString AddressAsName(const QString& address) {
    return QString::fromStdString(AddressWithoutPassword(address.toStdString()));
}

QString UnscrambledText(const QVariant& stored) {
    return Transformer().TransformedValue(stored).toString();
}

QByteArray ScrambledText(const QString& plain) {
    return Transformer().ReverseTransformedValue(plain).toByteArray();
}

CServerInfo ServerRecordFromValues(const QVariantMap& v, const QString& name) {
    using namespace ab;
    CServerInfo info;
    info.name = HeldString(name);
    info.addr = Utf8Bytes(v.value(kKeyAddress).toString());
    info.user = Utf8Bytes(v.value(kKeyUser).toString());
    info.pass = Utf8Bytes(UnscrambledText(v.value(kKeyPassword)));
    const QString lfolder = v.value(kKeyLFolder).toString();
    // localset is true for any non-empty local folder, even when the path does not convert; local
    // then keeps its default.
    if (!lfolder.isEmpty()) {
        CFStringRef path = CFStringCreateWithQString(lfolder);
        FSSpec spec;
        if (PathToFSSpec(path, &spec))
            info.local = spec;
        CFRelease(path);
        info.localset = true;
    }
    info.remote = HeldString(v.value(kKeyRFolder).toString());
    info.passive = v.value(kKeyPassive).toBool();
    info.unicode = static_cast<UInt32>(v.value(kKeyEncoding).toLongLong());
    info.percent = v.value(kKeyConvertNN).toBool();
    info.alive = v.value(kKeyKeepAlive).toLongLong() != 0;
    info.keepsec = static_cast<SInt16>(v.value(kKeyKeepAliveVal).toLongLong());
    // The proxy number reaches the record only when the proxy is switched on; otherwise the record
    // gets 0.
    info.fire = v.value(kKeyProxySet).toBool() ? static_cast<UInt16>(v.value(kKeyProxy).toLongLong()) : 0;
    info.proxy = Utf8Bytes(UnscrambledText(v.value(kKeyProxyVal)));
    info.getfile = HeldString(v.value(kKeyGetFilePath).toString());
    info.protocol = static_cast<SInt16>(v.value(kKeyProtocol).toLongLong());
    info.setperm = v.value(kKeyChmod).toBool();
    info.permval = static_cast<UInt16>(v.value(kKeyChmodVal).toLongLong());
    info.shortname = info.name;
    info.protc = v.value(kKeyProtC).toBool();
    info.HttpUrl = Utf8Bytes(v.value(kKeyHttp).toString());
    info.OSType = static_cast<SInt16>(v.value(kKeyOsType).toLongLong());

    // Null or empty text fields are all set to "", so the engine always gets an empty string
    // rather than a null; icon, never filled here, is set the same way.
    for (XString* field : {&info.addr, &info.user, &info.pass, &info.proxy, &info.HttpUrl})
        if (field->IsNull() || field->IsEmpty())
            *field = "";
    for (CString* field : {&info.remote, &info.getfile, &info.icon})
        if (field->IsEmpty())
            *field = "";
    return info;
}
