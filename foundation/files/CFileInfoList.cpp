/*
 * Keeps file entries in a singly linked list whose nodes come either from their own allocations
 * (Add, AddHead) or from slots of pooled blocks (AddInPlace, AddInPlaceAsciiName). TakeSlot takes
 * a freed slot first, then one from the current block, then a spare block, and only then makes a
 * new block. Destroy sends each in-place node back to the free slots, and DeleteAll keeps emptied
 * blocks as spares up to a limit. GetNext walks from a cached cursor and its index, which every
 * insert, removal and splice keeps in step.
 */
#include "foundation/files/CFileInfoList.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// A list with few entries takes little room; a long listing soon takes its slots a few hundred at a time.
constexpr std::size_t kFirstBlockSlots = 16;
// New blocks grow 16, 32, 64, 128 and then stay at 128 slots; a Reserve may ask for one block
// larger than this.
constexpr std::size_t kMostBlockSlots = 128;
// The most slots DeleteAll keeps, counted over all spare blocks together.
constexpr std::size_t kMostKeptSlots = 16384;
} // namespace

// Slots are handed out from the front of storage; used counts them and goes back to 0 only when
// DeleteAll makes the block a spare.
struct CFileInfoList::Block {
    Block* next;
    Slot* storage;
    std::size_t used;
    std::size_t capacity;

    // Frees this block and those after it.
    static void FreeChain(Block* block) {
        while (block != nullptr) {
            Block* next = block->next;
            delete[] block->storage;
            delete block;
            block = next;
        }
    }
};

// Goes through operator=, whose DeleteAll finds only the members' null defaults.
CFileInfoList::CFileInfoList(const CFileInfoList& other) {
    *this = other;
}

CFileInfoList::~CFileInfoList() {
    DeleteAll();
    Block::FreeChain(blocks);
    Block::FreeChain(spareBlocks);
}

CFileInfoList& CFileInfoList::operator=(const CFileInfoList& other) {
    if (this == &other)
        return *this;
    DeleteAll();
    // Every copy is made in place with FileInfoClass's copy constructor, whatever kind of node
    // held the original.
    for (SFileInfo* node = other.head; node != nullptr; node = node->next)
        if (node->entry != nullptr)
            AddInPlace(*node->entry);
    cursor = head;
    cursorIndex = 0;
    return *this;
}

// The pools are swapped with the nodes because in-place entries live in blocks that their own list
// must free.
void CFileInfoList::Swap(CFileInfoList& other) noexcept {
    std::swap(head, other.head);
    std::swap(tail, other.tail);
    std::swap(cursor, other.cursor);
    std::swap(count, other.count);
    std::swap(cursorIndex, other.cursorIndex);
    std::swap(blocks, other.blocks);
    std::swap(spareBlocks, other.spareBlocks);
    std::swap(freeSlots, other.freeSlots);
    std::swap(nextBlockSlots, other.nextBlockSlots);
}

// The other list's blocks must come along, since its in-place entries live in them; its spare
// blocks and next block size stay with it.
void CFileInfoList::Splice(CFileInfoList& other) noexcept {
    if (&other == this || other.head == nullptr)
        return;
    // The other list's blocks go behind the one slots are taken from here, which stays first.
    if (other.blocks != nullptr) {
        Block* last = other.blocks;
        while (last->next != nullptr)
            last = last->next;
        if (blocks != nullptr) {
            // The slots left unused in the other list's first block are not handed out until
            // DeleteAll turns it into a spare.
            last->next = blocks->next;
            blocks->next = other.blocks;
        } else {
            blocks = other.blocks;
        }
        other.blocks = nullptr;
    }
    if (other.freeSlots != nullptr) {
        SFileInfo* last = other.freeSlots;
        while (last->next != nullptr)
            last = last->next;
        last->next = freeSlots;
        // The other list's free slots go in front of this list's own.
        freeSlots = std::exchange(other.freeSlots, nullptr);
    }
    if (tail != nullptr)
        tail->next = other.head;
    else
        head = other.head;
    // A cursor past the end stands where the first entry joined is.
    if (cursor == nullptr) {
        cursor = other.head;
        // count has not been increased yet, so it is the index of the other list's head.
        cursorIndex = count;
    }
    tail = other.tail;
    count += other.count;
    other.head = other.tail = other.cursor = nullptr;
    other.count = 0;
    other.cursorIndex = 0;
}

void CFileInfoList::DeleteAll() {
    SFileInfo* node = head;
    while (node != nullptr) {
        SFileInfo* next = node->next;
        Destroy(node);
        node = next;
    }
    // Blocks are kept for the entries of a list that is filled again, as a listing's list is: freeing them
    // only to ask for them again made the allocator sort through every small block just freed. What a very
    // long listing took beyond that is given back.
    std::size_t kept = 0;
    // Spare blocks already kept count against the limit.
    for (Block* spare = spareBlocks; spare != nullptr; spare = spare->next)
        kept += spare->capacity;
    while (blocks != nullptr) {
        Block* next = blocks->next;
        // Blocks are walked from the current one backwards. For example, with 16,000 slots kept, a
        // 128-slot block fits, but the next one would pass 16,384 and is freed.
        if (kept + blocks->capacity <= kMostKeptSlots) {
            kept += blocks->capacity;
            blocks->used = 0;
            blocks->next = spareBlocks;
            spareBlocks = blocks;
        } else {
            blocks->next = nullptr;
            Block::FreeChain(blocks);
        }
        blocks = next;
    }
    // The free slots lie in blocks now spare with used at 0, which will hand them out again from
    // the front.
    freeSlots = nullptr;
    head = tail = cursor = nullptr;
    count = 0;
    cursorIndex = 0;
}

void CFileInfoList::Reserve(std::size_t entries) {
    // Counts only the room left in the current block, not the free slots.
    const std::size_t left = blocks != nullptr ? blocks->capacity - blocks->used : 0;
    // A spare block would be taken before any new one, so nothing is changed when one is kept. For
    // example, with 10 of 64 slots left, Reserve(100) makes the next new block at least 90 slots.
    if (entries > left && spareBlocks == nullptr)
        nextBlockSlots = std::max(nextBlockSlots, entries - left);
}

CFileInfoList::Slot* CFileInfoList::TakeSlot() {
    if (freeSlots != nullptr) {
        // The node is the first member of its Slot, so a freed node's address is its slot's.
        Slot* slot = reinterpret_cast<Slot*>(freeSlots);
        freeSlots = freeSlots->next;
        return slot;
    }
    if ((blocks == nullptr || blocks->used == blocks->capacity) && spareBlocks != nullptr) {
        Block* block = spareBlocks;
        spareBlocks = block->next;
        // The spare block becomes the current one; a full block stays behind it.
        block->next = blocks;
        blocks = block;
    }
    if (blocks == nullptr || blocks->used == blocks->capacity) {
        const std::size_t capacity = nextBlockSlots == 0 ? kFirstBlockSlots : nextBlockSlots;
        // Allocation without throwing lets AddInPlace return NULL when memory runs out.
        Slot* storage = new (std::nothrow) Slot[capacity];
        Block* block = storage != nullptr ? new (std::nothrow) Block{blocks, storage, 0, capacity} : nullptr;
        if (block == nullptr) {
            delete[] storage;
            return nullptr;
        }
        blocks = block;
        // For example, a block of 1,000 slots made after Reserve(1000) sets the next size to
        // min(2000, 128) = 128.
        nextBlockSlots = std::min(capacity * 2, kMostBlockSlots);
    }
    return &blocks->storage[blocks->used++];
}

FileInfoClass* CFileInfoList::AddInPlaceAsciiName(const char* name, UInt64 size, UInt32 attrib,
                                                  const int* dateParts, const char* user, const char* group,
                                                  const char* perm) {
    const std::size_t length = std::strlen(name);
    // A name of 64 bytes or more is made into its string at once through the plain AddInPlace.
    if (length >= kSlotNameBytes)
        return AddInPlace(name, size, attrib, dateParts, user, group, perm, CString());
    Slot* slot = TakeSlot();
    if (slot == nullptr)
        return nullptr;
    // No terminating 0 is copied; the entry is handed the slot's bytes and their length.
    std::memcpy(slot->asciiName, name, length);
    FileInfoClass* entry = new (slot->entry) FileInfoClass(name, size, attrib, dateParts, user, group, perm,
                                                           FileInfoClass::AsciiName{slot->asciiName, length});
    LinkInPlace(slot, entry);
    return entry;
}

void CFileInfoList::LinkInPlace(Slot* slot, FileInfoClass* entry) {
    // inPlace tells Destroy to run only the destructor and keep the slot.
    slot->node = SFileInfo{entry, nullptr, true};
    Append(&slot->node);
}

// A slot goes back to the list's free slots; its block is freed with the list.
void CFileInfoList::Destroy(SFileInfo* node) {
    if (!node->inPlace) {
        delete node->entry;
        delete node;
        return;
    }
    // Made by placement new, so the destructor is called by hand; the node then becomes a link of
    // the free slots.
    node->entry->~FileInfoClass();
    node->entry = nullptr;
    node->next = freeSlots;
    freeSlots = node;
}

bool CFileInfoList::Add(FileInfoClass* entry) {
    if (entry == nullptr)
        return false;
    // inPlace stays false, so Destroy deletes both the entry and the node.
    Append(new SFileInfo{entry, nullptr});
    return true;
}

void CFileInfoList::Append(SFileInfo* node) {
    if (tail != nullptr)
        tail->next = node;
    else
        head = node;
    // A cursor past the end stands where the new entry is.
    if (cursor == nullptr) {
        cursor = node;
        // count has not been increased yet, so it is the new node's index.
        cursorIndex = count;
    }
    tail = node;
    ++count;
}

bool CFileInfoList::AddHead(FileInfoClass* entry) {
    if (entry == nullptr)
        return false;
    SFileInfo* node = new SFileInfo{entry, head};
    head = node;
    if (tail == nullptr)
        tail = node;
    // Every index moves up by one, so the cursor cannot stay where it was.
    cursor = head;
    cursorIndex = 0;
    ++count;
    return true;
}

void CFileInfoList::Remove(FileInfoClass* entry) {
    SFileInfo* previous = nullptr;
    // Compares pointers and removes only the first node holding the entry.
    for (SFileInfo* node = head; node != nullptr; previous = node, node = node->next) {
        if (node->entry != entry)
            continue;
        (previous != nullptr ? previous->next : head) = node->next;
        if (tail == node)
            tail = previous;
        Destroy(node);
        --count;
        break;
    }
    cursor = head;
    cursorIndex = 0;
}

void CFileInfoList::RemoveIf(const std::function<bool(const FileInfoClass*)>& doomed) {
    SFileInfo* previous = nullptr;
    for (SFileInfo* node = head; node != nullptr;) {
        SFileInfo* next = node->next;
        // Called once for each entry, in list order.
        if (!doomed(node->entry)) {
            previous = node;
            node = next;
            continue;
        }
        (previous != nullptr ? previous->next : head) = next;
        if (tail == node)
            tail = previous;
        Destroy(node);
        --count;
        node = next;
    }
    cursor = head;
    cursorIndex = 0;
}

void CFileInfoList::RemoveHead() {
    if (head == nullptr)
        return;
    SFileInfo* node = head;
    head = node->next;
    if (tail == node)
        tail = nullptr;
    Destroy(node);
    --count;
    cursor = head;
    cursorIndex = 0;
}

bool CFileInfoList::GetNext(FileInfoClass** entry, int* pos) {
    if (pos == nullptr)
        return false;
    const int p = *pos;
    *pos = p + 1;
    if (p < 0)
        return false;
    // The cursor follows every walk, wherever it started: a walk from the head after another walk had left
    // the cursor further on would otherwise go back to the head for each of its steps.
    SFileInfo* node = cursor;
    int index = cursorIndex;
    // For example, after pos 4 the cursor stands at index 5: asking for 5 takes no steps, 8 takes
    // three from the cursor, and 2 starts again at the head and takes two.
    if (p < index) {
        node = head;
        index = 0;
    }
    for (; node != nullptr && index < p; ++index)
        node = node->next;
    // Past the end the cursor is left as it was.
    if (node == nullptr)
        return false;
    if (entry != nullptr)
        *entry = node->entry;
    // The cursor moves past the entry returned, so the next position in order costs no steps.
    cursor = node->next;
    cursorIndex = p + 1;
    return true;
}

FileInfoClass* CFileInfoList::FindByName(const char* name) const {
    if (name == nullptr)
        return nullptr;
    for (SFileInfo* node = head; node != nullptr; node = node->next)
        if (node->entry != nullptr && node->entry->name.Text() != nullptr &&
            std::strcmp(node->entry->name.Text(), name) == 0)
            return node->entry;
    return nullptr;
}

FileInfoClass* CFileInfoList::LookupName(const char* name) const {
    for (SFileInfo* node = head; node != nullptr; node = node->next) {
        if (node->entry == nullptr)
            continue;
        // Each name is copied so the comparison follows XString's rules.
        const XString copy(node->entry->name);
        if (copy == name)
            return node->entry;
    }
    return nullptr;
}

FileInfoClass* CFileInfoList::FindByInode(UInt64 inode) const {
    for (SFileInfo* node = head; node != nullptr; node = node->next)
        if (node->entry != nullptr && node->entry->inode == inode)
            return node->entry;
    return nullptr;
}

FileInfoClass* CFileInfoList::LookupCFName(CFStringRef name) const {
    if (name == nullptr)
        return nullptr;
    for (SFileInfo* node = head; node != nullptr; node = node->next)
        if (node->entry != nullptr && !node->entry->cname.IsEmpty() &&
            CFStringCompare(node->entry->cname.Get(), name, 0) == kCFCompareEqualTo)
            return node->entry;
    return nullptr;
}

FileInfoClass* CFileInfoList::FindByCFName(CFStringRef name) const {
    // Identical to LookupCFName.
    return LookupCFName(name);
}

void CFileInfoList::SetFirstEntryTime(const UTCDateTime* time) {
    if (head != nullptr && head->entry != nullptr && time != nullptr)
        head->entry->time = *time;
}

void CFileInfoList::SetFirstEntryFSSpec(const FSSpec* spec) {
    if (head != nullptr && head->entry != nullptr)
        head->entry->SetFSSpec(spec);
}

void CFileInfoList::SetParentEntryTime(const int* dateParts) {
    // The time is set only when the first entry is "..".
    if (head != nullptr && head->entry != nullptr && head->entry->name == ".." && dateParts != nullptr)
        head->entry->SetTimeFromParts(dateParts);
}
