// Listing a remote folder: PWD, the ".." entry, a cached listing or a live LIST over a data connection, the
// lines handed to the line parsers, the fall-backs of a first listing, the path style and the links.

#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/ListingChunkParser.h"
#include "engine/ftp/ListingLineBuffer.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/PrefsBridges.h"
#include "foundation/threads/ChannelPayloads.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kEndTransferWaitSeconds = 10; // reply wait of a listing that ends while stopping
constexpr int kLinkCommandWaits = 20;       // a running CWD is waited for this many times
constexpr int kLinkCommandWaitMs = 50;
constexpr int kLinkLineMax = 255; // longest line of a link file that is compared
constexpr const char* kListCommand = "LIST";
constexpr const char* kListAllArgument = "-la";
// The parts of a listing handed while it arrives follow each other this far apart at least. They are copied
// and made into rows beside the parse, and the window takes the rows in only in a few large handovers, so
// a fast listing is handed in many parts: its last one, made after its last line, stays small.
constexpr double kListingPartSeconds = 0.01;
// Nothing more for this long while the parse threads hold lines: the server makes a pause.
constexpr double kListingPauseSeconds = 0.002;
// A first part of no more entries than this is copied by the listing's own thread.
constexpr size_t kPartCopiedHere = 1024;

// -1 takes the preference, 1 is on, anything else off.
bool TriState(int value, bool preference) {
    return value == -1 ? preference : value == 1;
}

bool IsPunctuation(char c) {
    return c > ' ' && c < 0x7F &&
           !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// A command ("PRET", "MLST") standing as a word of the FEAT reply.
bool Announces(const char* text, const char* word) {
    const size_t length = std::strlen(word);
    for (const char* p = text; (p = std::strstr(p, word)) != nullptr; p += length) {
        const bool before =
            p == text || p[-1] == ' ' || p[-1] == '\n' || p[-1] == '\r' || IsPunctuation(p[-1]);
        const char after = p[length];
        if (before && (after == 0 || after == ' ' || after == '\r' || after == '\n' || IsPunctuation(after)))
            return true;
    }
    return false;
}

// "name -> target" gives "name": cut before the arrow, without the blanks, "-" and ">" in front of it.
std::string NameBeforeArrow(const char* text) {
    std::string name = text;
    const size_t arrow = name.find("->");
    if (arrow == std::string::npos)
        return name;
    size_t cut = arrow;
    while (cut > 0 && (name[cut - 1] == ' ' || name[cut - 1] == '-' || name[cut - 1] == '>'))
        --cut;
    return name.substr(0, cut);
}

bool HoldsListAll(const char* command, const char* argument) {
    return (command != nullptr && std::strstr(command, kListAllArgument) != nullptr) ||
           (argument != nullptr && std::strstr(argument, kListAllArgument) != nullptr);
}

// No byte comes on the socket for that long: the server makes a pause.
bool NothingComesWithin(int socket, double seconds) {
    pollfd poll{socket, POLLIN, 0};
    return ::poll(&poll, 1, static_cast<int>(seconds * 1000) + 1) == 0;
}

FileInfoClass* NewParentEntry() {
    return new FileInfoClass("..", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), nullptr,
                             nullptr, nullptr);
}

} // namespace

void CFtpClient::SetOfflineBrowser(DBOfflineBrowser* cache) {
    offlineCache.reset(cache);
}

bool CFtpClient::ParseListingLine(const char* line, CFileInfoList* list) {
    if (line == nullptr)
        return false;
    // The parsers split the line in place.
    std::string copy(line);
    listingParser.listFormat = listFormat;
    const bool ok = ::ParseListingLine(listingParser, copy.data(), list);
    listFormat = listingParser.listFormat;
    return ok;
}

void CFtpClient::DetectPathStyle(const char* path) {
    pathStyle = DetectPathStyleFrom(pathStyle, listFormat, systemText.Text(), path);
}

bool CFtpClient::ProbePret() {
    if (pretState != -1)
        return true;
    pretState = 1;
    mlstAnnounced = false;
    if (SendCommand("FEAT") <= 0 || GetReply(0) <= 0)
        return false;
    if (reply.replyClass == 2 && reply.GetText() != nullptr) {
        if (Announces(reply.GetText(), "PRET"))
            pretState = 0;
        mlstAnnounced = Announces(reply.GetText(), "MLST");
    }
    return true;
}

bool CFtpClient::ListFolderWithOptions(CFileInfoList* list, int option1, int option2, int option3,
                                       const char* argument, int linkFileMode) {
    const int savedTrace = traceLevel;
    if (traceLevel != kTraceLevelAll)
        traceLevel = kTraceLevelOff;
    int savedOptions[3];
    std::memcpy(savedOptions, listOptions, sizeof savedOptions);
    const XString savedArgument = listingArgument;
    listOptions[0] = option1;
    listOptions[1] = option2;
    listOptions[2] = option3;
    listingArgument = argument != nullptr ? argument : "";
    const bool ok = ListFolder(list, linkFileMode, false);
    std::memcpy(listOptions, savedOptions, sizeof savedOptions);
    listingArgument = savedArgument;
    traceLevel = savedTrace;
    return ok;
}

bool CFtpClient::ListFolder(CFileInfoList* list, int linkFileMode, bool useCache) {
    const auto start = std::chrono::steady_clock::now();
    const int savedTrace = traceLevel;
    if (traceLevel == 1)
        traceLevel = kTraceLevelOff;
    CFileInfoList* target = list != nullptr ? list : &listing;
    target->DeleteAll();

    // The letters are the listing commands' own: to the size and find commands "O" and "P" are folder names.
    const int running = command.Read();
    const bool listingCommand = running == kCmdListFolder || running == kCmdListFolderAgain;
    XString folder("");
    if (listingCommand && param1 == "P") {
        folder = currentDir;
    } else if (!GetCurrentDir(&folder)) {
        folder = "";
    }
    partsListing = target == &listing && listingParts->Wanted() ? listingParts->Listing() : 0;
    partsHanded = 0;
    if (target == &listing) {
        listOptions[2] = -1;
        currentDir = folder;
        if (!IsRootPath(folder.Text()))
            target->Add(NewParentEntry());
    }
    bool ok = false;
    if (state == kFtpNoErr || state == kFtpFileFound)
        ok = ListPath(target, folder, useCache || (listingCommand && param1 == "O"), nullptr);
    // Once a pane shows parts, the rest is handed as one more part, copied here: the end of the listing then
    // only joins the rows, and the window never copies a large listing's tail itself.
    if (ok && partsHanded > 0)
        HandListingPart(true);
    // Every part is handed before the listing's end is: the entries copied stay until then.
    if (partsCopier)
        partsCopier->Wait();
    partsCopier.reset();
    partsListing = 0;
    traceLevel = savedTrace;
    listingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

bool CFtpClient::ListChildFolder(CFileInfoList* list, bool useCache) {
    const auto start = std::chrono::steady_clock::now();
    const int savedTrace = traceLevel;
    if (traceLevel == 1)
        traceLevel = kTraceLevelOff;
    CFileInfoList* target = list != nullptr ? list : &listing;
    target->DeleteAll();
    target->Add(NewParentEntry());
    // The pane stays in its folder: the child is listed from there and the session comes back to it.
    XString from = currentDir;
    const bool named = currentDirValid || GetCurrentDir(&from);
    if (!named)
        from = ""; // a folder the session only guessed at is no key for a listing and no way back
    bool ok;
    if (param1.IsEmpty()) { // the folder itself: a bare CWD would take some servers to the home folder
        ok = ListPath(target, from, useCache, nullptr);
    } else if (from.IsEmpty()) {
        // Entered without a folder to come back to, the session would stay in the child.
        if (state == kFtpNoErr)
            state = kFtpReplyErr;
        ok = false;
    } else {
        XString folder = from;
        folder.AppendPathComponent(param1.Text(), kPathStyleGuess, false);
        ok = ListPath(target, folder, useCache, &from);
        const int kept = state;
        const bool back = ChangeDir(from.Text());
        if (ok && !back)
            ok = false; // the listing is right, but the session is no longer where the pane is
        else
            state = kept;
    }
    traceLevel = savedTrace;
    listingSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

bool CFtpClient::ListPath(CFileInfoList* target, const XString& folder, bool useCache,
                          const XString* childFrom) {
    const bool ftp = GetProtocolKind() == kProtocolKindFtp;
    aliasesTraced = false;
    // Only the folder's own plain listing stands for it in the cache: not one with an argument (a console
    // "LIST sub"), and nothing under a folder the server did not name.
    const XString argument = listingArgument;
    listingCacheable = argument.IsEmpty() && !folder.IsEmpty();
    FILE* cached = nullptr;
    if (offlineCache && listingCacheable) {
        const XString server = OfflineServerKey();
        cached = offlineCache->OpenListing(server.Text(), user.Text(), folder.Text());
        if (cached != nullptr && !useCache) {
            // Dropped once the live listing is asked for: its file and index work is then done while the
            // server makes its answer, not before the question.
            std::fclose(cached);
            cached = nullptr;
            staleListingWaits = true;
        }
    }
    // A listing that is not asked for after all (the folder not entered, say) drops it all the same.
    struct StaleDrop {
        CFtpClient* client;
        ~StaleDrop() { client->DropStaleListing(); }
    } staleDrop{this};
    listFormat = ftp ? kListFormatDetect : kListFormatUnix;
    const bool listAll = alwaysListLa || (serverInfo && serverInfo->listla);
    const char* command = listAll ? "LIST -la" : kListCommand;
    const char* arg = argument.IsEmpty() ? nullptr : argument.Text();

    const bool fromCache = cached != nullptr;
    bool ok = false;
    bool listedAgain = false; // the entries of the first listing may still be there
    if (fromCache) {
        ok = ListIntoFile(true, target, cached, command, arg);
        std::fclose(cached);
    } else {
        if (childFrom != nullptr && !ChangeDir(param1.Text()))
            return false;
        if (ftp && !ProbePret())
            return false;
        ok = ListIntoFile(false, target, nullptr, command, arg);
        // A protected listing the server could not deliver: a clear data channel is tried only where the
        // user allowed one for this server; anything else would drop the protection behind the user's back.
        if (!ok && ftp && tlsOn && !dataClear && serverInfo && serverInfo->protc && !ShouldStop()) {
            if (SendCommand("PROT", "C") > 0 && GetReply(0) > 0 && reply.replyClass == 2) {
                dataClear = true;
                showDotFiles = true;
                firstListing = true;
                state = kFtpNoErr;
                // The child is named from the folder it lies in, wherever the failed listing left us.
                const bool entered =
                    childFrom == nullptr ||
                    ((childFrom->IsEmpty() || ChangeDir(childFrom->Text())) && ChangeDir(param1.Text()));
                if (entered) {
                    listedAgain = true;
                    ok = ListIntoFile(false, target, nullptr, command, arg);
                }
            }
        }
    }
    if (!ok)
        return false;
    if (ftp) {
        DetectPathStyle(folder.Text());
        if (pathStyle == kPathStyleGuess)
            pathStyle = listFormat;
    } else {
        pathStyle = kPathStyleUnix;
    }
    if (!fromCache && ftp && dataSocket >= 0) {
        const bool stopping = ShouldStop();
        EndTransfer(stopping, stopping ? kEndTransferWaitSeconds : 0, true);
    }
    const bool resolve = TriState(listOptions[2], PrefsResolveLinks());
    if (listFormat == kListFormatUnix && TriState(listOptions[1], PrefsShowAlias())) {
        ResolveListingLinks(target, fromCache, folder.Text(), listingParser.links > 0 || listedAgain);
        if (aliasesTraced && resolve && traceLevel != kTraceLevelOff)
            Trace("completed\r", kTraceStatus);
    }
    return true;
}

bool CFtpClient::ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char* commandText,
                              const char* listingArgument) {
    CFileInfoList* target = list != nullptr ? list : &listing;
    std::string command = commandText != nullptr ? commandText : kListCommand;
    std::string argument = listingArgument != nullptr ? listingArgument : "";
    if (!fromCache && showDotFiles && argument.empty() && !HoldsListAll(command.c_str(), nullptr))
        argument = kListAllArgument;

    for (;;) {
        listingParser.BeginListing(listFormat);
        listingParser.showDotFiles = TriState(listOptions[0], PrefsShowPer());
        listingParser.showLinks = TriState(listOptions[1], PrefsShowAlias());
        listingParser.systemText = systemText.Text();
        listingParser.makeDisplayName = [this](const char* name, CString* display) {
            MakeServerCString(display, name);
        };
        // A pane shows every name of its listing at once: their strings are made here rather than on the
        // window's thread. Of the listings a command makes for itself (transfers, totals) few names are
        // shown.
        listingParser.displayKeepsAscii = list != nullptr && EncodingKeepsAscii(ServerTextEncoding());
        int lines = 0;
        bool failed = false;
        ListingChunkParser parser(&listingParser, &listFormat, target);
        // A cached listing is shown whole at its end: only a live one goes to the pane in parts.
        parser.MakeCopies(!fromCache && target == &listing && partsListing != 0);
        // HandListingPart takes the copies the parse threads made.
        struct Chunks {
            ListingChunkParser** held;
            ~Chunks() { *held = nullptr; }
        } chunks{&listingChunks};
        listingChunks = &parser;
        auto onLine = [&](char* line) {
            ++lines;
            failed = !parser.Line(line);
            return !failed;
        };
        auto buffer = std::make_unique<ListingLineBuffer>();

        if (fromCache) {
            if (listingFile == nullptr)
                return false;
            size_t n;
            while (!failed && (n = std::fread(transferBuffer, 1, kTransferBlockBytes, listingFile)) > 0) {
                buffer->Append(transferBuffer, n, onLine);
                failed = failed || !parser.Update();
            }
            if (!failed)
                buffer->Finish(onLine);
            failed = failed || !parser.Finish();
            if (failed) {
                state = kFtpMemErr;
                return false;
            }
            firstListing = false;
            if (listingParser.folderDate[0] != -1) {
                std::memcpy(folderDate, listingParser.folderDate, sizeof folderDate);
                target->SetParentEntryTime(folderDate);
            }
            return true;
        }

        const char* arg = argument.empty() ? nullptr : argument.c_str();
        const bool listAll = HoldsListAll(command.c_str(), arg);
        const bool opened = OpenDataConnection(command.c_str(), arg, pretState == 0, 0);
        DropStaleListing();
        if (!opened) {
            CloseDataConnection();
            if (firstListing && showDotFiles && listAll) { // "-la" refused: plain LIST from now on
                firstListing = false;
                showDotFiles = false;
                command = kListCommand;
                argument.clear();
                state = kFtpNoErr;
                continue;
            }
            return false;
        }

        FILE* out = offlineCache && listingCacheable ? offlineCache->CreateListing() : nullptr;
        bool readError = false;
        for (;;) {
            if (ShouldStop()) {
                readError = true;
                break;
            }
            const int n = ReadData(kTransferBlockBytes);
            if (n <= 0) {
                readError = n < 0;
                break;
            }
            if (rawListing)
                Trace(transferBuffer, kTraceRawListing, n);
            if (out != nullptr &&
                std::fwrite(transferBuffer, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
                offlineCache->DiscardListing(out); // the listing goes on without its cached copy
                out = nullptr;
            }
            if (!buffer->Append(transferBuffer, static_cast<size_t>(n), onLine) || !parser.Update()) {
                failed = true;
                break;
            }
            if (target == &listing && partsListing != 0 &&
                (listing.GetCount() > partsHanded || parser.Pending())) {
                // Until the next part is due, what came waits for more, unless the server pauses first: then
                // all of it goes, the lines the parse threads still hold too.
                const double due = partsHandedAt + kListingPartSeconds - Now();
                const bool paused = (partsHanded > 0 || parser.Pending()) &&
                                    NothingComesWithin(dataSocket, std::max(due, kListingPauseSeconds));
                if (paused && !parser.Finish()) {
                    failed = true;
                    break;
                }
                HandListingPart(paused);
            }
        }
        if (!failed && !readError)
            buffer->Finish(onLine);
        // What was read is parsed whole, also when the listing was cut: the pane may show its first parts.
        // The parts go on as the last chunks join.
        failed = failed || !parser.Finish([&] {
            if (target == &listing && partsListing != 0)
                HandListingPart(false);
        });
        // The tail goes to the pane while the transfer is ended and the links resolved; none of it changes.
        if (!failed && target == &listing && partsHanded > 0)
            HandListingPart(true);
        if (failed) {
            if (out != nullptr)
                offlineCache->DiscardListing(out);
            CloseDataConnection();
            firstListing = false;
            state = kFtpMemErr;
            return false;
        }

        const bool stopping = ShouldStop();
        if (lines == 0 && !readError && firstListing && showDotFiles && listAll) {
            // An empty "LIST -la" on the first listing: the server does not take "-la"; list plainly.
            EndTransfer(stopping, stopping ? kEndTransferWaitSeconds : 0, true);
            if (out != nullptr)
                offlineCache->DiscardListing(out);
            firstListing = false;
            showDotFiles = false;
            command = kListCommand;
            argument.clear();
            state = kFtpNoErr;
            continue;
        }
        const int savedState = state;
        EndTransfer(stopping, stopping ? kEndTransferWaitSeconds : 0, true);
        // A receive error here is the control connection's (a TLS session dropped without its closing
        // alert); one the data read had already met is the data connection's, handled below.
        if (state == kFtpClosedErr || (state == kFtpRecvErr && savedState != kFtpRecvErr)) {
            // No final reply: the control connection is gone, so the listing may be incomplete and the
            // session is over.
            if (out != nullptr)
                offlineCache->DiscardListing(out);
            connected.Write(false);
            CloseControlConnection();
            return false;
        }
        // A listing cut short (read error, stop, or a failing final reply) is not shown or cached as whole.
        const bool finalFailed = reply.replyClass == 4 || reply.replyClass == 5;
        if (!readError && (reply.replyClass == 2 || (lines > 0 && !finalFailed))) {
            firstListing = false;
            if (listingParser.refusedNames > 0)
                Trace((std::to_string(listingParser.refusedNames) +
                       " listed name(s) left out: not the name of an item of this folder\r")
                          .c_str(),
                      kTraceError);
            if (out != nullptr)
                offlineCache->CommitListing(out);
            if (listingParser.folderDate[0] != -1) {
                std::memcpy(folderDate, listingParser.folderDate, sizeof folderDate);
                if (partsCopier) // ".." may be being copied
                    partsCopier->Wait();
                target->SetParentEntryTime(folderDate);
            }
            state = kFtpNoErr;
            return true;
        }
        if (out != nullptr)
            offlineCache->DiscardListing(out);
        if (readError && savedState != kFtpNoErr)
            state = savedState;
        else if (state == kFtpNoErr)
            state = kFtpReplyErr;
        return false;
    }
}

void CFtpClient::DropStaleListing() {
    if (!staleListingWaits)
        return;
    staleListingWaits = false;
    if (offlineCache)
        offlineCache->DiscardListing(nullptr);
}

void CFtpClient::HandListingPart(bool pause) {
    const int count = listing.GetCount();
    // A first part of only the ".." entry would show an empty folder.
    if (partsListing == 0 || count <= partsHanded || (partsHanded == 0 && count < 2))
        return;
    const double now = Now();
    if (!pause && partsHanded > 0 && now - partsHandedAt < kListingPartSeconds)
        return;
    partsHandedAt = now;
    const uint64_t number = partsListing;
    const auto tell = [this, number] {
        const std::vector<uint8_t> payload = channel::PackListingPart(this, number);
        CPortComm::SendData(kMsgListingPart, payload.data(), static_cast<int>(payload.size()), true);
    };
    // Copies made, put in their turn: at once while no part is being copied before them.
    const auto pass = [&](ListingParts::Entries copies) {
        if (partsCopier)
            partsCopier->Pass(std::move(copies));
        else if (listingParts->Put(number, std::move(copies)))
            tell();
    };
    // A link's name and kind are settled only after the listing, when it is resolved: from the first link on,
    // the listing is handed whole at its end. The parse threads copied most of a long listing, up to its
    // first link; what they did not is copied here when it is small (all of a small folder), and by the
    // copier's threads otherwise.
    while (partsListing != 0 && partsHanded < count) {
        bool link = false;
        ListingParts::Entries made = listingChunks != nullptr
                                         ? listingChunks->TakeCopies(partsHanded, count - partsHanded, &link)
                                         : ListingParts::Entries{};
        if (!made.empty() || link) {
            partsHanded += static_cast<int>(made.size());
            if (!made.empty())
                pass(std::move(made));
            if (link)
                partsListing = 0;
            continue;
        }
        const int end =
            listingChunks != nullptr
                ? std::min(count, std::max(listingChunks->CopiesFrom(partsHanded), partsHanded + 1))
                : count;
        std::vector<const FileInfoClass*> uncopied;
        uncopied.reserve(static_cast<size_t>(end - partsHanded));
        FileInfoClass* entry = nullptr;
        for (int pos = partsHanded; pos < end && listing.GetNext(&entry, &pos);) {
            if ((entry->attrib & kAttribAlias) != 0) {
                partsListing = 0;
                break;
            }
            uncopied.push_back(entry);
        }
        // A link early in the listing leaves its first part no more than ".." (an empty folder): the listing
        // is then shown whole at its end, as a short one is.
        if (uncopied.empty() || (partsListing == 0 && partsHanded == 0 && uncopied.size() < 2))
            break;
        partsHanded += static_cast<int>(uncopied.size());
        if (!partsCopier && uncopied.size() <= kPartCopiedHere) {
            ListingParts::Entries copies;
            copies.reserve(uncopied.size());
            for (const FileInfoClass* each : uncopied)
                copies.push_back(std::make_unique<FileInfoClass>(*each));
            pass(std::move(copies));
            continue;
        }
        if (!partsCopier)
            partsCopier = std::make_unique<ListingPartCopier>(listingParts.get(), number, tell);
        partsCopier->Copy(std::move(uncopied));
    }
    if (listingChunks != nullptr && partsListing == 0)
        listingChunks->MakeCopies(false);
}

void CFtpClient::ResolveListingLinks(CFileInfoList* list, bool fromCache, const char* folder, bool anyLinks) {
    FILE* linkFile = nullptr;
    // A live listing's link file is written even without links: it replaces the one an earlier listing left.
    if (offlineCache && listingCacheable && (anyLinks || !fromCache))
        linkFile = fromCache
                       ? offlineCache->OpenLinkListing(OfflineServerKey().Text(), user.Text(), folder, false)
                       : offlineCache->CreateLinkListing();
    FileInfoClass* entry = nullptr;
    int pos = 0;
    bool lost = false;
    while (anyLinks && list->GetNext(&entry, &pos)) {
        if ((entry->attrib & kAttribAlias) == 0)
            continue;
        if (ShouldStop()) {
            entry->attrib |= kAttribLinkUnresolved;
            continue;
        }
        int kind = 0;
        XString linkTarget("");
        const std::string text = entry->name.Text() != nullptr ? entry->name.Text() : "";
        const bool returned =
            ResolveLink(text.c_str(), folder, &kind, &linkTarget, fromCache ? linkFile : nullptr);
        lost = lost || !returned;
        const std::string name = NameBeforeArrow(text.c_str());
        if (kind == 1) {
            entry->attrib |= kAttribFolder;
            entry->name = name.c_str();
            if (!fromCache && linkFile != nullptr)
                std::fprintf(linkFile, "%s\n", name.c_str());
        } else if (kind == 2) {
            if (!name.empty())
                entry->name = name.c_str();
        } else {
            entry->attrib |= kAttribLinkUnresolved;
        }
    }
    if (linkFile != nullptr) {
        if (fromCache)
            std::fclose(linkFile);
        else
            offlineCache->CommitLinkListing(linkFile);
    }
    if (lost && folder != nullptr &&
        *folder != 0) { // a probe could not come back: return to the listed folder
        const int savedState = state;
        ChangeDir(folder);
        state = savedState;
    }
}

bool CFtpClient::ResolvesLinks() const {
    return TriState(listOptions[2], PrefsResolveLinks());
}

void CFtpClient::NameCachedLinks(CFileInfoList* list, FILE* linkFile, bool resolve) {
    FileInfoClass* entry = nullptr;
    for (int position = 0; list->GetNext(&entry, &position);) {
        if ((entry->attrib & kAttribAlias) == 0 || entry->name.Text() == nullptr ||
            std::strstr(entry->name.Text(), "->") == nullptr)
            continue;
        const std::string name = NameBeforeArrow(entry->name.Text());
        if (resolve && FindLinkInFile(name.c_str(), linkFile))
            entry->attrib |= kAttribFolder;
        if (!name.empty())
            entry->name = name.c_str();
    }
}

bool CFtpClient::FindLinkInFile(const char* name, FILE* linkFile) {
    if (name == nullptr || linkFile == nullptr)
        return false;
    std::rewind(linkFile);
    char line[kLinkLineMax + 2];
    while (std::fgets(line, sizeof line, linkFile) != nullptr) {
        line[std::strcspn(line, "\n")] = 0;
        if (std::strcmp(line, name) == 0)
            return true;
    }
    return false;
}

bool CFtpClient::ResolveLink(const char* linkText, const char* returnFolder, int* kind, XString* target,
                             FILE* linkFile) {
    *kind = 0;
    for (int i = 0; i < kLinkCommandWaits; ++i) {
        const int running = command.Read();
        if (running != kCmdChangeDir && running != kCmdChangeDirUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLinkCommandWaitMs));
    }
    const char* arrow = linkText != nullptr ? std::strstr(linkText, "->") : nullptr;
    if (arrow == nullptr)
        return true;
    const char* to = arrow + 2;
    while (*to == ' ' || *to == '>')
        ++to;
    if (target != nullptr)
        *target = to;
    if (!TriState(listOptions[2], PrefsResolveLinks())) {
        *kind = 2;
        return true;
    }
    if (linkFile != nullptr) {
        *kind = FindLinkInFile(NameBeforeArrow(linkText).c_str(), linkFile) ? 1 : 2;
        return true;
    }
    if (!aliasesTraced) {
        Trace("Resolving aliases... ", kTraceStatus);
        aliasesTraced = true;
        if (traceLevel == kTraceLevelAll)
            Trace("\r", kTraceStatus);
        else
            traceLevel = kTraceLevelOff;
    }
    // A link is a folder when the server lets us enter it.
    const int savedState = state;
    if (!ChangeDir(to)) {
        state = savedState;
        *kind = 2;
        return true;
    }
    const bool back = returnFolder != nullptr && *returnFolder != 0 ? ChangeDir(returnFolder) : ChangeDirUp();
    state = savedState;
    *kind = 1;
    return back;
}
