#pragma once
// A long listing parsed by threads while it arrives. Once the listing has shown its format and that format's
// lines each stand alone (all but VMS, whose names may stand on the line before their data), its lines go in
// chunks to threads that parse each chunk into a list of its own; the chunks' entries join the listing's list
// in the order their lines came, without being copied. A chunk is parsed as the lines before it are expected
// to leave the parser (the same format, no error and no VMS name waiting); when they left it otherwise (the
// format changed part-way) it is parsed again in its turn from the state they did leave, so the entries and
// the parser's state end as a parse of one line after another leaves them. A short listing is parsed line by
// line as it arrives and starts no thread. For a listing handed to a pane in parts, the threads also make the
// pane's copies of their chunk's entries, while they are at hand.

#include "engine/ftp/ListingParsers.h"
#include "engine/ftp/ListingParts.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ListingChunkParser {
public:
    // The client's parser state and format go on from line to line; the entries join `target`. All three
    // stay the caller's, read and changed by the caller's thread alone.
    ListingChunkParser(ListingParseState* state, int* format, CFileInfoList* target);
    ~ListingChunkParser(); // the threads stop; what they had not parsed is dropped
    ListingChunkParser(const ListingChunkParser&) = delete;
    ListingChunkParser& operator=(const ListingChunkParser&) = delete;

    // A line in its turn: parsed at once, or kept for the next chunk. False: the listing cannot go on.
    bool Line(char* line);
    // After each read: the lines kept go to the threads, and the chunks parsed join the list, in their order,
    // as far as they are done. False: the listing cannot go on (the state's parseError says why).
    bool Update();
    // Lines kept or with the threads, not joined yet.
    bool Pending() const { return filling != nullptr || !sent.empty(); }
    // Every line given so far parsed and joined (at the listing's end, or when the server pauses); `joined`
    // runs after each chunk joins. False as for Update.
    bool Finish(const std::function<void()>& joined = {});

    // Whether the chunks sent from now on make copies of their entries; copies not wanted any more go.
    void MakeCopies(bool wanted) {
        copiesWanted = wanted;
        if (!wanted)
            copies.clear();
    }
    // Copies of the list's entries from `from` on, at most `most`, as far as a chunk made them and they were
    // not taken; none when the entry at `from` has none. The copies stop before a chunk's first link (its
    // name is settled only once the listing is whole): `link` is then set once they reach it. Copies before
    // `from` are dropped.
    ListingParts::Entries TakeCopies(int from, size_t most, bool* link);
    // Where the first copy not taken lies, at `from` or after it; INT_MAX: none is made yet.
    int CopiesFrom(int from);

private:
    struct Chunk;
    void Dispatch();
    bool Collect(bool wait, const std::function<void()>& joined);
    bool Join(Chunk& chunk);
    void Run();

    ListingParseState* const state;
    int* const format;
    CFileInfoList* const target;
    int linesParsed = 0; // one by one, before the chunks
    bool chunked = false;
    int chunkFormat = kListFormatDetect; // what each chunk is parsed as
    std::unique_ptr<Chunk> filling;
    std::deque<std::unique_ptr<Chunk>> sent; // in the order of their lines
    bool copiesWanted = false;
    // The copies of joined chunks, each with the place of its first entry in the list.
    struct Copies {
        int from;
        ListingParts::Entries entries;
        bool link; // the entry after the copies is a link
        size_t taken = 0;
    };
    std::deque<Copies> copies;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Chunk*> queue;
    bool stop = false;
    std::vector<std::thread> threads;
};
