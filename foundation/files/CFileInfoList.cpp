#include "foundation/files/CFileInfoList.h"

#include <cstring>
#include <utility>

CFileInfoList::CFileInfoList(const CFileInfoList& other) {
    *this = other;
}

CFileInfoList::~CFileInfoList() {
    DeleteAll();
}

CFileInfoList& CFileInfoList::operator=(const CFileInfoList& other) {
    if (this == &other)
        return *this;
    DeleteAll();
    for (SFileInfo* node = other.head; node != nullptr; node = node->next)
        if (node->entry != nullptr)
            Add(new FileInfoClass(*node->entry));
    cursor = head;
    cursorIndex = 0;
    return *this;
}

void CFileInfoList::Swap(CFileInfoList& other) noexcept {
    std::swap(head, other.head);
    std::swap(tail, other.tail);
    std::swap(cursor, other.cursor);
    std::swap(count, other.count);
    std::swap(cursorIndex, other.cursorIndex);
}

void CFileInfoList::DeleteAll() {
    SFileInfo* node = head;
    while (node != nullptr) {
        SFileInfo* next = node->next;
        delete node->entry;
        delete node;
        node = next;
    }
    head = tail = cursor = nullptr;
    count = 0;
    cursorIndex = 0;
}

bool CFileInfoList::Add(FileInfoClass* entry) {
    if (entry == nullptr)
        return false;
    SFileInfo* node = new SFileInfo{entry, nullptr};
    if (tail != nullptr)
        tail->next = node;
    else
        head = node;
    // A cursor past the end stands where the new entry is.
    if (cursor == nullptr) {
        cursor = node;
        cursorIndex = count;
    }
    tail = node;
    ++count;
    return true;
}

bool CFileInfoList::AddHead(FileInfoClass* entry) {
    if (entry == nullptr)
        return false;
    SFileInfo* node = new SFileInfo{entry, head};
    head = node;
    if (tail == nullptr)
        tail = node;
    cursor = head;
    cursorIndex = 0;
    ++count;
    return true;
}

void CFileInfoList::Remove(FileInfoClass* entry) {
    SFileInfo* previous = nullptr;
    for (SFileInfo* node = head; node != nullptr; previous = node, node = node->next) {
        if (node->entry != entry)
            continue;
        (previous != nullptr ? previous->next : head) = node->next;
        if (tail == node)
            tail = previous;
        delete node->entry;
        delete node;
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
        if (!doomed(node->entry)) {
            previous = node;
            node = next;
            continue;
        }
        (previous != nullptr ? previous->next : head) = next;
        if (tail == node)
            tail = previous;
        delete node->entry;
        delete node;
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
    delete node->entry;
    delete node;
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
    if (p < index) {
        node = head;
        index = 0;
    }
    for (; node != nullptr && index < p; ++index)
        node = node->next;
    if (node == nullptr)
        return false;
    if (entry != nullptr)
        *entry = node->entry;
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
    if (head != nullptr && head->entry != nullptr && head->entry->name == ".." && dateParts != nullptr)
        head->entry->SetTimeFromParts(dateParts);
}
