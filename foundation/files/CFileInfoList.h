#pragma once
// A singly linked list of owned file entries with a cached cursor, so that a walk from position 0 upwards
// costs O(1) a step.

#include "foundation/files/FileInfoClass.h"

#include <cstddef>
#include <functional>
#include <new>
#include <utility>

struct SFileInfo {
    FileInfoClass* entry = nullptr; // owned
    SFileInfo* next = nullptr;
    bool inPlace = false; // the entry was made in the list's own storage, next to this node
};

class CFileInfoList {
public:
    CFileInfoList() = default;
    CFileInfoList(const CFileInfoList& other);
    virtual ~CFileInfoList();
    // Copies of every entry of the other list, in order; the cursor is the head.
    CFileInfoList& operator=(const CFileInfoList& other);

    // The two lists trade their entries (and cursors) without copying any.
    void Swap(CFileInfoList& other) noexcept;
    // Every entry of the other list, with the storage it was made in, joins the end of this one, in order and
    // without being copied; the other list is left empty.
    void Splice(CFileInfoList& other) noexcept;
    void DeleteAll();
    // Room for this many more entries made in place is taken at once, when they would need a new block: a
    // list about to take that many costs one allocation.
    void Reserve(std::size_t entries);
    // Appends and takes ownership; NULL is refused. The first entry of an empty list becomes the cursor.
    bool Add(FileInfoClass* entry);
    // Appends an entry made from the constructor's arguments in the list's own storage, where it shares
    // one slot with its node: a long listing then costs one allocation per block of entries instead of two
    // per entry. The entry is the list's like any other. NULL when memory runs out.
    template <typename... Args> FileInfoClass* AddInPlace(Args&&... args) {
        Slot* slot = TakeSlot();
        if (slot == nullptr)
            return nullptr;
        FileInfoClass* entry = new (slot->entry) FileInfoClass(std::forward<Args>(args)...);
        LinkInPlace(slot, entry);
        return entry;
    }
    // AddInPlace for a listed entry whose name, all ASCII characters, is also its display name: a copy of the
    // name waits in the entry's slot and becomes the display string when first asked for, so a listing
    // makes no string per entry while it is parsed. A name too long for the slot is made into one at once.
    FileInfoClass* AddInPlaceAsciiName(const char* name, UInt64 size, UInt32 attrib, const int* dateParts,
                                       const char* user, const char* group, const char* perm);
    // Inserts at the head and takes ownership; the cursor moves to it. NULL is refused.
    bool AddHead(FileInfoClass* entry);
    // Destroys the node holding that entry; the cursor returns to the head whether or not it was found.
    void Remove(FileInfoClass* entry);
    // Destroys, in one walk, the nodes whose entry the test names; the cursor returns to the head.
    void RemoveIf(const std::function<bool(const FileInfoClass*)>& doomed);
    void RemoveHead();
    // The entry at *pos, then *pos + 1 (also when it fails); false past the end.
    bool GetNext(FileInfoClass** entry, int* pos);
    bool HasIndex(int index) const { return index >= 0 && index < count; }
    bool IsEmpty() const { return count == 0; }
    int GetCount() const { return count; }

    // The first match, still owned by the list; NULL when none.
    FileInfoClass* FindByName(const char* name) const; // strcmp of name
    FileInfoClass* LookupName(const char* name) const; // XString comparison: NULL and "" match each other
    FileInfoClass* FindByInode(UInt64 inode) const;
    FileInfoClass* LookupCFName(CFStringRef name) const; // literal comparison; an empty cname never matches
    FileInfoClass* FindByCFName(CFStringRef name) const;

    // Nothing happens to an empty list.
    void SetFirstEntryTime(const UTCDateTime* time);
    void SetFirstEntryFSSpec(const FSSpec* spec);
    // Only when the first entry is named "..".
    void SetParentEntryTime(const int* dateParts);

private:
    // Most names of a listing fit; a longer one is made into its string at once.
    static constexpr std::size_t kSlotNameBytes = 64;
    // The node comes first, so a node of an in-place entry is also its slot.
    struct Slot {
        SFileInfo node;
        alignas(FileInfoClass) unsigned char entry[sizeof(FileInfoClass)];
        char asciiName[kSlotNameBytes]; // the display name of an entry of AddInPlaceAsciiName
    };
    struct Block;

    Slot* TakeSlot();
    void LinkInPlace(Slot* slot, FileInfoClass* entry);
    void Append(SFileInfo* node);
    void Destroy(SFileInfo* node);

    Block* blocks = nullptr;        // in use, the one slots are taken from first
    Block* spareBlocks = nullptr;   // emptied by DeleteAll, taken again before new ones are made
    SFileInfo* freeSlots = nullptr; // slots of removed in-place entries, linked through next
    std::size_t nextBlockSlots = 0;
    SFileInfo* head = nullptr;
    SFileInfo* tail = nullptr;
    SFileInfo* cursor = nullptr;
    int count = 0;
    int cursorIndex = 0;
};
