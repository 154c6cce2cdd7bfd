/*
 * Builds the widget-upload and upload-items requests from their command lines and sends them over
 * the connection that ScriptClient keeps to the running Kestrow. Both commands first run
 * ParseOptions, which sorts the arguments into valued options, flags and operands. A bad option
 * stops either command with status 2 before any connection is made. widget-upload sends its event,
 * then waits on the same connection for a separate answer event and exits with that answer's code.
 * upload-items sends one event whose info and items lists come either from a property-list file or
 * from repeated options, then prints the reply's error number and accepted numbers.
 */
#include "app/script/WidgetCommands.h"

#include "app/UrlEvents.h"
#include "app/script/ScriptClient.h"
#include "platform/defaults/PropertyList.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// Bounds the wait for the immediate reply to a sent event; upload-items also uses it when
// --timeout is absent or unusable.
constexpr int kAnswerSeconds = 30;
// A widget waits as long as its upload window is open.
constexpr int kDefaultWidgetSeconds = 3600;

// "--name value" options in any order; what is no option is an operand.
struct Options {
    // Every occurrence is kept, so repeated options such as --field or --item keep their order,
    // and Last picks the latest value for single-valued ones.
    QList<std::pair<std::string, std::string>> values; // in the order given
    QList<std::string> flags;
    QList<std::string> operands;
    std::string bad;

    // Searches from the end, so "--user a --user b" yields b; nullopt when the option never
    // appeared.
    std::optional<std::string> Last(const char* name) const {
        for (qsizetype i = values.size() - 1; i >= 0; --i)
            if (values[i].first == name)
                return values[i].second;
        return std::nullopt;
    }
    bool Has(const char* flag) const { return flags.contains(flag); }
};

// argv[0] is skipped. A single-dash argument such as "-x" is an operand, and everything after "--"
// is an operand even when it starts with "--". Parsing stops at the first bad argument, keeping
// what was found before it, so only that one is reported.
Options ParseOptions(int argc, char** argv, std::initializer_list<const char*> withValue,
                     std::initializer_list<const char*> flags) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i)
                options.operands << argv[i];
            break;
        }
        if (arg.rfind("--", 0) != 0) {
            options.operands << arg;
            continue;
        }
        // There is no "--name=value" form: "--user=x" is looked up as the name "user=x" and
        // rejected as unknown.
        const std::string name = arg.substr(2);
        bool known = false;
        for (const char* flag : flags)
            if (name == flag) {
                options.flags << name;
                known = true;
            }
        for (const char* option : withValue)
            if (name == option) {
                // A valued option at the very end, with nothing after it, is an error rather than
                // a flag.
                if (i + 1 >= argc) {
                    options.bad = arg + " needs a value";
                    return options;
                }
                options.values.append({name, argv[++i]});
                known = true;
            }
        if (!known) {
            options.bad = "unknown option " + arg;
            return options;
        }
    }
    return options;
}

// Accepts one base-10 number within 32 bits, with trailing characters refused: "12" passes, "12s"
// fails. On failure *value is left as it was, so callers keep their preset value.
bool ParseInt(const std::string& text, SInt32* value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // The empty test is needed because strtol leaves end at the start of an empty string, where
    // *end is already '\0'.
    if (text.empty() || *end != '\0' || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    *value = SInt32(parsed);
    return true;
}

// Zero, a negative number or a non-number falls back without a message: "--timeout 0" waits the
// default.
int Seconds(const Options& options, int fallback) {
    SInt32 seconds = 0;
    const std::optional<std::string> given = options.Last("timeout");
    return given && ParseInt(*given, &seconds) && seconds > 0 ? seconds : fallback;
}

// Prints the connection error under the program's name, so callers only return 1.
bool Connect() {
    std::string error;
    if (ConnectToKestrow(&error))
        return true;
    std::fprintf(stderr, "kestrow-script: %s\n", error.c_str());
    return false;
}

// The option's bytes go as typeChar without any conversion of encoding.
void PutText(AppleEvent* event, AEKeyword keyword, const std::string& text) {
    AEPutParamPtr(event, keyword, typeChar, text.data(), long(text.size()));
}

// A property-list value as a descriptor: integers as 32-bit numbers, strings as text, arrays as lists.
bool DescFromValue(const QVariant& value, AEDesc* desc) {
    if (value.typeId() == QMetaType::QVariantList) {
        AECreateList(desc);
        for (const QVariant& item : value.toList()) {
            AEDesc made;
            if (!DescFromValue(item, &made))
                return false;
            AEPutDesc(desc, 0, &made);
        }
        return true;
    }
    if (IsPropertyListNumber(value)) {
        const SInt32 number = SInt32(value.toLongLong());
        return AECreateDesc(typeSInt32, &number, sizeof number, desc) == noErr;
    }
    if (value.typeId() == QMetaType::QString) {
        const QByteArray text = value.toString().toUtf8();
        return AECreateDesc(typeChar, text.constData(), text.size(), desc) == noErr;
    }
    return false;
}

} // namespace

int RunWidgetUpload(int argc, char** argv) {
    const Options options = ParseOptions(
        argc, argv, {"prot", "pasi", "addr", "user", "pass", "path", "wpid", "timeout"}, {"no-wpid"});
    if (!options.bad.empty()) {
        std::fprintf(
            stderr,
            "kestrow-script widget-upload: %s\nusage: kestrow-script widget-upload [--prot SFTP|SSL|FTP] "
            "[--pasi Y|N] [--addr HOST] [--user NAME] [--pass PASSWORD] [--path FOLDER] [--no-wpid] "
            "[--timeout SECONDS] FILE...\n",
            options.bad.c_str());
        return 2;
    }
    if (!Connect())
        return 1;
    AppleEvent event = MakeKestrowEvent(kWidgetEventClass, kWidgetUploadEvent);
    // By default the pid sent is this process's own; --wpid replaces it, and --no-wpid sends none
    // at all, overriding any --wpid.
    if (!options.Has("no-wpid")) {
        SInt32 pid = SInt32(getpid());
        if (const std::optional<std::string> given = options.Last("wpid"); given && !ParseInt(*given, &pid)) {
            std::fprintf(stderr, "kestrow-script widget-upload: --wpid takes a number\n");
            return 2;
        }
        AEPutParamPtr(&event, keyWidgetPid, typeSInt32, &pid, sizeof pid);
    }
    // Only options actually given become parameters; absent ones are left out rather than sent
    // empty.
    const std::pair<const char*, AEKeyword> texts[] = {
        {"prot", keyWidgetProtocol}, {"pasi", keyWidgetPassive},  {"addr", keyWidgetAddress},
        {"user", keyWidgetUser},     {"pass", keyWidgetPassword}, {"path", keyWidgetPath}};
    for (const auto& [name, keyword] : texts)
        if (const std::optional<std::string> value = options.Last(name))
            PutText(&event, keyword, *value);
    AEDescList files;
    AECreateList(&files);
    // Kestrow runs in a folder of its own: a relative path is sent from this command's folder, byte for byte.
    const QByteArray here = QDir::currentPath().toLocal8Bit();
    // An empty or absolute operand is kept as it is; "a.txt" run in "/home/u" becomes
    // "/home/u/a.txt".
    for (const std::string& operand : options.operands) {
        const std::string file =
            operand.empty() || operand[0] == '/' ? operand : here.toStdString() + "/" + operand;
        AEPutPtr(&files, 0, typeChar, file.data(), long(file.size()));
    }
    // The files go as the direct object, even when the list is empty.
    AEPutParamDesc(&event, keyDirectObject, &files);

    AppleEvent reply;
    // This reply only confirms delivery; the upload's result comes later as a separate event.
    OSErr err = SendToKestrow(event, &reply, kAnswerSeconds);
    if (err != noErr) {
        std::fprintf(stderr, "kestrow-script: the request was not delivered (error %d)\n", int(err));
        return 1;
    }
    // --timeout bounds only this wait for the answer event, not the delivery above.
    const int seconds = Seconds(options, kDefaultWidgetSeconds);
    AppleEvent answer;
    err = WaitForKestrowEvent(kWidgetEventClass, kWidgetAnswerEvent, &answer, seconds);
    // A timeout gets its own message; every other failure, or an answer without a readable code,
    // goes to the message below.
    if (err == errAETimeout) {
        std::fprintf(stderr, "kestrow-script: no answer from Kestrow within %d s\n", seconds);
        return 1;
    }
    // Stays -1 when no code can be read.
    SInt16 code = -1;
    if (err != noErr ||
        AEGetParamPtr(&answer, keyWidgetCode, typeSInt16, nullptr, &code, sizeof code, nullptr) != noErr) {
        std::fprintf(stderr, "kestrow-script: Kestrow closed the connection without an answer (error %d)\n",
                     int(err));
        return 1;
    }
    // The code is both printed and returned as the exit status.
    std::printf("%d\n", int(code));
    DisconnectFromKestrow();
    return code;
}

int RunUploadItems(int argc, char** argv) {
    const Options options = ParseOptions(
        argc, argv, {"version", "version-text", "base", "field", "number", "item", "plist", "timeout"},
        {"no-items"});
    // This command takes no operands; any given is a usage error with its own message.
    if (!options.bad.empty() || !options.operands.isEmpty()) {
        std::fprintf(stderr,
                     "kestrow-script upload-items: %s\nusage: kestrow-script upload-items (--plist FILE | "
                     "[--version N | --version-text TEXT] [--base FOLDER] [--field TEXT | --number N]... "
                     "[--item NAME=NUMBER]... [--no-items]) [--timeout SECONDS]\n",
                     options.bad.empty() ? "no operands are taken" : options.bad.c_str());
        return 2;
    }
    AEDescList info, items;
    // With --plist, every other option except --no-items and --timeout is ignored.
    if (const std::optional<std::string> plist = options.Last("plist")) {
        // {"Finf": [version, base folder, [server fields]], "Ftms": [[name, number], ...]}
        QVariant value;
        // The top level must be a dictionary. A missing Finf fails, because the absent key gives
        // an invalid QVariant that DescFromValue rejects, while a missing Ftms defaults to an
        // empty list.
        if (!ReadPropertyListFile(QString::fromStdString(*plist), &value) ||
            value.typeId() != QMetaType::QVariantMap) {
            std::fprintf(stderr, "kestrow-script upload-items: %s is no property-list dictionary\n",
                         plist->c_str());
            return 2;
        }
        const QVariantMap map = value.toMap();
        if (!DescFromValue(map.value(QStringLiteral("Finf")), &info) ||
            !DescFromValue(map.value(QStringLiteral("Ftms"), QVariantList()), &items)) {
            std::fprintf(stderr, "kestrow-script upload-items: Finf and Ftms must be arrays of strings, "
                                 "integers and arrays\n");
            return 2;
        }
    } else {
        // Options build info as [version, base, [fields]]. --version wins when both forms are
        // given, and with neither the version is left out, so the base comes first.
        AECreateList(&info);
        if (const std::optional<std::string> version = options.Last("version")) {
            SInt32 number = 0;
            if (!ParseInt(*version, &number)) {
                std::fprintf(stderr, "kestrow-script upload-items: --version takes a number\n");
                return 2;
            }
            AEPutPtr(&info, 0, typeSInt32, &number, sizeof number);
        } else if (const std::optional<std::string> text = options.Last("version-text")) {
            AEPutPtr(&info, 0, typeChar, text->data(), long(text->size()));
        }
        // The base folder is always added, empty when not given.
        const std::string base = options.Last("base").value_or("");
        AEPutPtr(&info, 0, typeChar, base.data(), long(base.size()));
        AEDescList fields;
        AECreateList(&fields);
        AECreateList(&items);
        // One pass in command-line order keeps fields and items as typed, and fields may mix texts
        // and numbers: "--field a --number 3" gives ["a", 3].
        for (const auto& [name, value] : options.values) {
            if (name == "field") {
                AEPutPtr(&fields, 0, typeChar, value.data(), long(value.size()));
            } else if (name == "number") {
                SInt32 number = 0;
                if (!ParseInt(value, &number)) {
                    std::fprintf(stderr, "kestrow-script upload-items: --number takes a number\n");
                    return 2;
                }
                AEPutPtr(&fields, 0, typeSInt32, &number, sizeof number);
            } else if (name == "item") {
                // The last '=' splits, so a name may itself hold '=': "a=b=7" gives the name "a=b"
                // and the number 7.
                const size_t eq = value.rfind('=');
                SInt32 number = 0;
                if (eq == std::string::npos || !ParseInt(value.substr(eq + 1), &number)) {
                    std::fprintf(stderr, "kestrow-script upload-items: --item takes NAME=NUMBER\n");
                    return 2;
                }
                AEDescList item;
                AECreateList(&item);
                AEPutPtr(&item, 0, typeChar, value.data(), long(eq));
                AEPutPtr(&item, 0, typeSInt32, &number, sizeof number);
                AEPutDesc(&items, 0, &item);
            }
        }
        AEPutDesc(&info, 0, &fields);
    }
    // The connection is made only once every input has been checked.
    if (!Connect())
        return 1;
    AppleEvent event = MakeKestrowEvent(kUploadItemsEventClass, kUploadItemsEvent);
    AEPutParamDesc(&event, keyUploadInfo, &info);
    // --no-items leaves the items list out, even when --item or Ftms supplied some.
    if (!options.Has("no-items"))
        AEPutParamDesc(&event, keyUploadItems, &items);
    AppleEvent reply;
    // Here --timeout bounds the reply itself, defaulting to 30 seconds.
    const OSErr err = SendToKestrow(event, &reply, Seconds(options, kAnswerSeconds));
    // No later event is awaited, so the connection is let go at once.
    DisconnectFromKestrow();
    if (err != noErr) {
        std::fprintf(stderr, "kestrow-script: no answer from Kestrow (error %d)\n", int(err));
        return 1;
    }
    // The reply's error number is printed when present, otherwise "errn none"; the exit status
    // stays 0 either way.
    SInt32 code = 0;
    if (AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &code, sizeof code, nullptr) == noErr)
        std::printf("errn %d\n", int(code));
    else
        std::printf("errn none\n");
    AEDesc accepted;
    // An accepted list prints as "Crep" followed by its numbers on one line, for example "Crep 1
    // 3"; without the parameter nothing follows the errn line.
    if (AEGetParamDesc(&reply, keyUploadAccepted, typeAEList, &accepted) == noErr) {
        std::printf("Crep");
        long count = 0;
        AECountItems(&accepted, &count);
        // Items are numbered from 1.
        for (long i = 1; i <= count; ++i) {
            // Each number is 4 bytes under the wildcard type, which nothing coerces.
            AEDesc item;
            SInt32 number = 0;
            // An item that cannot be fetched, or whose data is not exactly four bytes, prints as
            // 0.
            if (AEGetNthDesc(&accepted, i, typeWildCard, nullptr, &item) == noErr &&
                item.data.size() == sizeof number)
                std::memcpy(&number, item.data.constData(), sizeof number);
            std::printf(" %d", int(number));
        }
        std::printf("\n");
    }
    return 0;
}
