#pragma once
// Searches a folder tree for items whose names match a mask and, when a text is set, whose data holds that
// text. The hits go to the main thread as questions (message 1) with this object and a FinderHits datum, in
// the order they were found: the first hit of a walk on its own, so the window shows it at once, then the
// hits found meanwhile, at most kFinderHitsPerQuestion in one and none held back longer than
// kFinderHitDelay. The main thread must answer every question: 1 goes on, anything else ends the search.
// Message 4 follows the walk.

#include "foundation/strings/CString.h"
#include "foundation/threads/CPortComm.h"
#include "localtools/CLocalCounter.h"

#include <array>
#include <chrono>
#include <string>
#include <vector>

// The hits one question hands over; the main thread reads them while the question is asked.
struct FinderHits {
    std::vector<FSSpec> items;
};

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
    bool AddHit(const FSSpec& item); // true: the search ends
    bool SendHits();                 // false: the answer ended the search
    bool SendHitsWhenDue();          // the same, when the oldest waiting hit has waited long enough
    bool ContainsText(int fd);       // closes fd
    size_t FindFrom(const char* data, size_t size, size_t from) const; // the first occurrence at or past from

    bool hasText = false;
    bool recurse = false;
    bool caseSensitive = false;
    bool wholeWord = false;
    std::string findText;                  // folded
    std::array<unsigned char, 256> fold{}; // a data byte as it is compared with the text
    // The bytes that fold to the text's first and last byte, two each, for the wide scan; false when a
    // byte has more spellings than that and every position is compared one by one.
    bool wideScan = false;
    std::array<unsigned char, 2> firstBytes{}, lastBytes{};
    std::vector<char> readBuffer; // the carried tail of the last piece, then the new piece
    CString mask;

    FinderHits waiting;      // found, not yet handed over
    bool handedOver = false; // the walk's first hit went
    bool ended = false;      // an answer ended the search
    std::chrono::steady_clock::time_point waitingSince;
};
