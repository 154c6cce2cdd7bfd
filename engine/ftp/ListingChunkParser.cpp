#include "engine/ftp/ListingChunkParser.h"
#include "foundation/FoundationConstants.h"
#include "foundation/threads/ThreadFunctions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>

namespace {
// A listing this short costs less parsed as it comes than the threads cost to start. With the listing's
// ".." they are no more than a pane's first part copied by the listing's own thread.
constexpr int kLinesBeforeChunks = 1000;
// About a read's worth of lines: the entries reach the list, and a pane, soon after they came.
constexpr size_t kChunkBytes = 64 * 1024;

unsigned ParserThreads() {
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u);
}

bool LinesStandAlone(int format) {
    return format == kListFormatUnix || format == kListFormatUnixNoLinkCount || format == kListFormatDos ||
           format == kListFormatBareNames;
}
} // namespace

struct ListingChunkParser::Chunk {
    std::string lines; // each ended by a 0 byte, kept as they came for a parse in turn
    size_t count = 0;
    CFileInfoList list;
    // As the chunk's lines left the parser; the folder's date and the refused names are the chunk's own.
    ListingParseState state;
    int format = kListFormatDetect;
    bool copy = false;
    ListingParts::Entries copies; // of the entries of `list` before its first link, when `copy`
    bool link = false;            // the copies stop at a link
    bool failed = false;
    bool done = false; // under the lock
};

ListingChunkParser::ListingChunkParser(ListingParseState* parserState, int* listFormat, CFileInfoList* list)
    : state(parserState), format(listFormat), target(list) {}

ListingChunkParser::~ListingChunkParser() {
    {
        std::lock_guard hold(lock);
        stop = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

bool ListingChunkParser::Line(char* line) {
    if (!chunked) {
        const bool clean = state->parseError == kParseOk && state->vmsPendingName.empty();
        if (linesParsed < kLinesBeforeChunks || !clean || !LinesStandAlone(*format)) {
            ++linesParsed;
            return ParseListingLineInTurn(*state, format, line, target);
        }
        chunked = true;
        chunkFormat = *format;
    }
    if (!filling) {
        filling = std::make_unique<Chunk>();
        filling->lines.reserve(kChunkBytes + kListingLineBufferBytes);
    }
    filling->lines.append(line);
    filling->lines.push_back('\0');
    ++filling->count;
    if (filling->lines.size() >= kChunkBytes)
        Dispatch();
    return true;
}

bool ListingChunkParser::Update() {
    Dispatch();
    return Collect(false, {});
}

bool ListingChunkParser::Finish(const std::function<void()>& joined) {
    Dispatch();
    return Collect(true, joined);
}

int ListingChunkParser::CopiesFrom(int from) {
    while (!copies.empty() &&
           (copies.front().from + static_cast<int>(copies.front().entries.size()) <= from ||
            copies.front().taken == copies.front().entries.size()))
        copies.pop_front();
    if (copies.empty())
        return INT_MAX;
    return std::max(from, copies.front().from + static_cast<int>(copies.front().taken));
}

ListingParts::Entries ListingChunkParser::TakeCopies(int from, size_t most, bool* link) {
    *link = false;
    ListingParts::Entries taken;
    for (; !copies.empty(); copies.pop_front()) {
        Copies& run = copies.front();
        const int end = run.from + static_cast<int>(run.entries.size());
        if (from < run.from)
            return taken;
        if (from < end || (from == end && run.link))
            break;
    }
    if (copies.empty())
        return taken;
    Copies& run = copies.front();
    const auto first = static_cast<size_t>(from - run.from);
    if (first < run.taken)
        return taken; // given already
    const size_t end = std::min(run.entries.size(), first + most);
    taken.assign(std::make_move_iterator(run.entries.begin() + static_cast<std::ptrdiff_t>(first)),
                 std::make_move_iterator(run.entries.begin() + static_cast<std::ptrdiff_t>(end)));
    run.taken = end;
    *link = run.link && end == run.entries.size();
    return taken;
}

void ListingChunkParser::Dispatch() {
    if (!filling)
        return;
    Chunk& chunk = *filling;
    chunk.state = *state;
    chunk.state.listFormat = chunkFormat;
    chunk.state.parseError = kParseOk;
    chunk.state.vmsPendingName.clear();
    chunk.state.folderDate[0] = -1;
    chunk.state.refusedNames = 0;
    chunk.state.links = 0;
    chunk.format = chunkFormat;
    chunk.copy = copiesWanted;
    if (threads.empty()) {
        GrowHeapsInLargeSteps();
        for (unsigned i = ParserThreads(); i > 0; --i)
            threads.emplace_back([this] { Run(); });
    }
    {
        std::lock_guard hold(lock);
        queue.push_back(filling.get());
    }
    changed.notify_one();
    sent.push_back(std::move(filling));
}

bool ListingChunkParser::Collect(bool wait, const std::function<void()>& joined) {
    while (!sent.empty()) {
        Chunk& chunk = *sent.front();
        {
            std::unique_lock hold(lock);
            if (wait)
                changed.wait(hold, [&] { return chunk.done; });
            else if (!chunk.done)
                return true;
        }
        const bool ok = Join(chunk);
        sent.pop_front();
        if (!ok)
            return false;
        if (joined)
            joined();
    }
    return true;
}

bool ListingChunkParser::Join(Chunk& chunk) {
    const bool asExpected =
        *format == chunkFormat && state->parseError == kParseOk && state->vmsPendingName.empty();
    if (!asExpected) {
        for (char* line = chunk.lines.data(); line < chunk.lines.data() + chunk.lines.size();) {
            const size_t length = std::strlen(line);
            if (!ParseListingLineInTurn(*state, format, line, target))
                return false;
            line += length + 1;
        }
        return true;
    }
    const int from = target->GetCount();
    target->Splice(chunk.list);
    // A chunk sent before the copies stopped being wanted made them all the same: they go with the chunk.
    if (copiesWanted && (!chunk.copies.empty() || chunk.link))
        copies.push_back({from, std::move(chunk.copies), chunk.link});
    *format = chunk.format;
    state->listFormat = chunk.state.listFormat;
    state->parseError = chunk.state.parseError;
    state->vmsPendingName = std::move(chunk.state.vmsPendingName);
    if (chunk.state.folderDate[0] != -1)
        std::memcpy(state->folderDate, chunk.state.folderDate, sizeof state->folderDate);
    state->refusedNames += chunk.state.refusedNames;
    state->links += chunk.state.links;
    return !chunk.failed;
}

void ListingChunkParser::Run() {
    // The parsers split a line in place: the chunk keeps its lines whole for a parse in turn.
    std::string line;
    for (std::unique_lock hold(lock);;) {
        changed.wait(hold, [this] { return stop || !queue.empty(); });
        if (stop)
            return;
        Chunk* chunk = queue.front();
        queue.pop_front();
        hold.unlock();
        chunk->list.Reserve(chunk->count);
        for (const char* from = chunk->lines.data(); from < chunk->lines.data() + chunk->lines.size();) {
            const size_t length = std::strlen(from);
            line.assign(from, length + 1);
            if (!ParseListingLineInTurn(chunk->state, &chunk->format, line.data(), &chunk->list)) {
                chunk->failed = true;
                break;
            }
            from += length + 1;
        }
        if (chunk->copy && !chunk->failed) {
            chunk->copies.reserve(static_cast<size_t>(chunk->list.GetCount()));
            FileInfoClass* entry = nullptr;
            for (int position = 0; !chunk->link && chunk->list.GetNext(&entry, &position);) {
                chunk->link = (entry->attrib & kAttribAlias) != 0;
                if (!chunk->link)
                    chunk->copies.push_back(std::make_unique<FileInfoClass>(*entry));
            }
        }
        hold.lock();
        chunk->done = true;
        changed.notify_all();
    }
}
