/*
 * Turns a kestrow-script or droplet command line into one script event and reports Kestrow's
 * answer. RunScriptCommand matches the first argument against the command table. It then walks the
 * remaining arguments: each known option and its value becomes a UTF-8 text parameter, and every
 * other argument becomes an element. The finished event goes to SendScriptEvent. Paths are made
 * absolute first where Kestrow reads them as local files or folders. For version the answer's
 * direct object is printed; for the other commands a non-empty message in the answer goes to
 * standard error and makes the exit status 1.
 */
#include "app/script/ScriptCommands.h"

#include "app/ScriptEvents.h"
#include "app/script/ScriptSend.h"
#include "platform/events/AEDataModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cstdio>

namespace {

// Maps a command word to the event id it sends; matching compares the argument's bytes exactly.
struct Command {
    const char* name;
    AEEventID id;
};
constexpr Command kCommands[] = {
    {"upload", kScriptUpload},
    {"download", kScriptDownload},
    {"browse", kScriptBrowse},
    {"version", kScriptVersion},
};

// Options whose value always goes under one fixed keyword; --folder is handled apart because its
// keyword depends on the command.
struct Option {
    const char* name;
    AEKeyword keyword;
};
constexpr Option kOptions[] = {
    {"--index", kScriptKeyIndex},
    {"--host", kScriptKeyHost},
    {"--bookmark", kScriptKeyBookmark},
};

// Status 2 marks a command line that could not be read, as against 1 for a request that failed.
int Usage() {
    std::fprintf(stderr, "usage: kestrow-script upload|download|browse|version [--index KEY] [--host URL] "
                         "[--bookmark NAME] [--folder PATH] [ELEMENT...]\n"
                         "       kestrow-script widget-upload|upload-items [options]\n");
    return 2;
}

void PutText(AppleEvent* event, AEKeyword keyword, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    AEPutParamPtr(event, keyword, typeUTF8Text, bytes.constData(), bytes.size());
}

// Kestrow runs in a folder of its own: a local path given here is sent whole.
QString Absolute(const QString& path) {
    // A path that does not exist here is sent exactly as typed, relative or not.
    return QFileInfo::exists(path) ? QFileInfo(path).absoluteFilePath() : path;
}

// The same for an item, kept as the bytes it was given in: a Linux name need not be UTF-8, and Kestrow
// reads the bytes of an item back without loss.
QByteArray AbsoluteItem(const QByteArray& path) {
    // Empty, already absolute or missing items are sent untouched. Otherwise the working folder's
    // encoded bytes are joined with one slash: "/home/u" and "a.txt" give "/home/u/a.txt", while
    // "/" and "a.txt" give "/a.txt".
    struct stat st;
    if (path.isEmpty() || path.startsWith('/') || ::stat(path.constData(), &st) != 0)
        return path;
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    return here.endsWith('/') ? here + path : here + '/' + path;
}

QString ReplyText(const AppleEvent& reply, AEKeyword keyword) {
    AEDesc desc;
    // A missing parameter, or one not obtainable as UTF-8 text, gives an empty string, which
    // callers read as no message.
    if (AEGetParamDesc(&reply, keyword, typeUTF8Text, &desc) != noErr)
        return QString();
    return QString::fromUtf8(desc.data);
}

} // namespace

int RunScriptCommand(const QList<QByteArray>& args, bool droplet) {
    if (args.isEmpty())
        return Usage();
    // Names in the table are distinct, so at most one entry matches.
    const Command* command = nullptr;
    for (const Command& known : kCommands)
        if (args.first() == known.name)
            command = &known;
    if (command == nullptr)
        return Usage();
    AppleEvent event;
    event.eventClass = kScriptEventClass;
    event.eventID = command->id;
    AEDescList elements;
    AECreateList(&elements);
    // Options may come anywhere among the elements; the index is advanced past each option's
    // value.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QByteArray& argument = args[i];
        const Option* option = nullptr;
        for (const Option& known : kOptions)
            if (argument == known.name)
                option = &known;
        if (option != nullptr || argument == "--folder") {
            // An option given as the last argument has no value, which is a usage error.
            if (++i == args.size())
                return Usage();
            // Option values are decoded from the local 8-bit encoding, while elements keep their
            // raw bytes.
            const QString value = QString::fromLocal8Bit(args[i]);
            if (option != nullptr)
                PutText(&event, option->keyword, value);
            else if (command->id == kScriptBrowse)
                PutText(&event, kScriptKeyBrowseFolder, value);
            else
                PutText(&event, kScriptKeyFolder, command->id == kScriptDownload ? Absolute(value) : value);
            continue;
        }
        // Only upload elements are local paths; download elements go as given.
        const QByteArray item = command->id == kScriptUpload ? AbsoluteItem(argument) : argument;
        AEPutPtr(&elements, 0, typeUTF8Text, item.constData(), item.size());
    }
    // Elements collected for browse or version are not sent.
    if (command->id == kScriptUpload || command->id == kScriptDownload)
        AEPutParamDesc(&event, kScriptKeyElements, &elements);
    // A droplet names its server by its key alone; a key on its own would be read as the argument form, so
    // the droplet sends an (unused) entry name beside it.
    AEDesc unused;
    if (droplet && AEGetParamDesc(&event, kScriptKeyIndex, typeWildCard, &unused) == noErr &&
        AEGetParamDesc(&event, kScriptKeyHost, typeWildCard, &unused) != noErr &&
        AEGetParamDesc(&event, kScriptKeyBookmark, typeWildCard, &unused) != noErr)
        PutText(&event, kScriptKeyBookmark, QString());

    AppleEvent reply;
    QString failure;
    // Both a failed delivery and an error number set by Kestrow's handler end up here, reported
    // under the program's own name.
    if (!SendScriptEvent(event, droplet, &reply, &failure)) {
        std::fprintf(stderr, "%s: %s\n", droplet ? "kestrow-droplet" : "kestrow-script",
                     failure.toLocal8Bit().constData());
        return 1;
    }
    if (command->id == kScriptVersion) {
        std::printf("%s\n", ReplyText(reply, keyDirectObject).toLocal8Bit().constData());
        return 0;
    }
    // Any non-empty message means the request failed, even though it was delivered and answered.
    const QString message = ReplyText(reply, kScriptKeyMessage);
    if (!message.isEmpty()) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
