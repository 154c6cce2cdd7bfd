#pragma once
// A value that two threads touch, guarded by its own mutex, with a mark telling whether it was written since
// it was last read. Worker code polls these instead of waiting on condition variables.

#include <mutex>

class CProtectedBase {
public:
    CProtectedBase() = default;
    virtual ~CProtectedBase() = default;
    CProtectedBase(const CProtectedBase&) = delete;
    CProtectedBase& operator=(const CProtectedBase&) = delete;

protected:
    mutable std::mutex mutex;
};

template <class T> class CProtected : public CProtectedBase {
public:
    CProtected() = default;
    explicit CProtected(const T& initial) : value(initial) {}

    // Every write marks the value changed, even when it equals the old one.
    void Write(const T& v) {
        std::lock_guard<std::mutex> lock(mutex);
        value = v;
        changed = true;
    }

    // Every read clears the mark, even when the value did not change.
    T Read() {
        std::lock_guard<std::mutex> lock(mutex);
        changed = false;
        return value;
    }

    // Looks at the mark without clearing it.
    bool IsChanged() const {
        std::lock_guard<std::mutex> lock(mutex);
        return changed;
    }

private:
    T value{};
    bool changed = false;
};
