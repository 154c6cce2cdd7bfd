#include "app/ScriptEvents.h"

#include "app/InternetLocation.h"
#include "app/KestScripting.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "platform/events/AEChannel.h"
#include "window/NMain.h"

#include <QFileInfo>
#include <QVariantMap>

namespace {

struct ArgumentKey {
    AEKeyword keyword;
    const char* name;
};
constexpr ArgumentKey kArgumentKeys[] = {
    {kScriptKeyFolder, kScriptFolder},     {kScriptKeyBrowseFolder, kScriptBrowseFolder},
    {kScriptKeyIndex, kScriptIndex},       {kScriptKeyHost, kScriptHost},
    {kScriptKeyBookmark, kScriptBookmark},
};

QString TextOf(const AEDesc& desc) {
    AEDesc text;
    if (AECoerceDesc(&desc, typeUTF8Text, &text) != noErr)
        return QString();
    return QString::fromUtf8(text.data);
}

// An item is a local path, or a name on the server, as the bytes the script was given: a local name that is
// no UTF-8 keeps its bytes on the way to the upload.
QString ItemOf(const AEDesc& desc) {
    AEDesc text;
    if (AECoerceDesc(&desc, typeUTF8Text, &text) != noErr)
        return QString();
    return document::LocalPathText(std::string_view(text.data.constData(), size_t(text.data.size())));
}

// The command's arguments as the handlers read them: only the keys the event carries.
QVariantMap ArgumentsOf(const AppleEvent* event) {
    QVariantMap arguments;
    AEDesc desc;
    if (AEGetParamDesc(event, kScriptKeyElements, typeAEList, &desc) == noErr) {
        QVariantList items;
        for (const AEDesc& item : desc.items)
            items << ItemOf(item);
        arguments.insert(QLatin1String(kScriptElements), items);
    }
    for (const ArgumentKey& key : kArgumentKeys)
        if (AEGetParamDesc(event, key.keyword, typeWildCard, &desc) == noErr)
            arguments.insert(QLatin1String(key.name), TextOf(desc));
    return arguments;
}

OSErr Answer(AppleEvent* reply, AEKeyword keyword, const QString& text) {
    if (reply != nullptr && !text.isEmpty()) {
        const QByteArray bytes = text.toUtf8();
        AEPutParamPtr(reply, keyword, typeUTF8Text, bytes.constData(), bytes.size());
    }
    return noErr;
}

OSErr HandleScriptCommand(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    const QVariantMap arguments = ArgumentsOf(event);
    KestScripting* scripting = KestScripting::Shared();
    switch (event->eventID) {
    case kScriptUpload:
        return Answer(reply, kScriptKeyMessage, scripting->DropletHandler(&arguments));
    case kScriptDownload:
        return Answer(reply, kScriptKeyMessage, scripting->DownloadHandler(&arguments));
    case kScriptBrowse:
        return Answer(reply, kScriptKeyMessage, scripting->DropletBrowseHandler(&arguments));
    case kScriptVersion:
        return Answer(reply, keyDirectObject, KestScripting::DropletVersionHandler(&arguments));
    default:
        return errAEEventNotHandled;
    }
}

// Files given to a start of the program: each opens as a document; a folder is no document.
OSErr HandleOpenDocumentsEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    AEDesc files;
    if (AEGetParamDesc(event, keyDirectObject, typeAEList, &files) != noErr)
        return errAEDescNotFound;
    bool opened = false;
    for (const AEDesc& item : files.items) {
        const QString path = TextOf(item);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            continue;
        // An Internet Location file naming a folder opens a window and answers false: it was handled.
        QByteArray url;
        const bool location = ReadInternetLocationURL(path, &url);
        opened |= NDocument::OpenDocumentFile(path, location) || location;
    }
    return opened ? noErr : errAEEventNotHandled;
}

} // namespace

void InstallScriptEventHandlers() {
    for (AEEventID id : {kScriptUpload, kScriptDownload, kScriptBrowse, kScriptVersion})
        AEInstallEventHandler(kScriptEventClass, id, HandleScriptCommand, nullptr, false);
    AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments, HandleOpenDocumentsEvent, nullptr, false);
    NMain::LocationFileOpener = [](const QString& path) {
        return KestScripting::Shared()->ReadURLFromResAndConnect(path);
    };
    NMain::ServerFileOpener = [](const QString& path) {
        return KestScripting::Shared()->ReadSrvInfoAndDownload(path);
    };
}
