#pragma once
// Searches a folder tree for items whose names match a mask and, when a text is set, whose data holds that
// text. Every hit is a question (message 1) to the main thread with this object and the hit's FSSpec, which
// the main thread must answer: 1 goes on, anything else ends the search. Message 4 follows the walk.

#include "foundation/strings/CString.h"
#include "foundation/threads/CPortComm.h"
#include "localtools/CLocalCounter.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class CLocalFinder : public CLocalCounter, public CPortComm {
public:
    CLocalFinder();
    ~CLocalFinder() override;

    // NULL text: names only. Without case sensitivity the text and the data are compared upper-cased.
    void SetFindText(const char* text, bool caseSensitive, bool wholeWord);
    // The owner sets target (the root folder) first. An empty mask matches every name.
    bool Start(CFStringRef mask, bool recurse);

    // "<files> <folders>" of the last walk.
    std::string GetCountsText() const;

    // True at the first occurrence of the find text in the file's data that counts.
    bool FileContainsText(const FSSpec* file);

protected:
    void Run() override;
    bool ShouldStop() override { return false; } // a hit waits for its answer, however long

private:
    static bool OnFoundItem(void* finder, const FSSpec* item);
    bool ReportHit(const FSSpec* item); // true: the search ends

    using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;

    bool hasText = false;
    bool recurse = false;
    bool caseSensitive = false;
    bool wholeWord = false;
    std::string findText;
    std::optional<Searcher> searcher;
    std::vector<char> readBuffer; // the carried tail of the last piece, then the new piece
    CString mask;
};
