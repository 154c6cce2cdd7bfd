#pragma once
// Finding an object in a list where only one side knows how to compare: a folder watch or a history entry
// says it equals its path text, while the text knows nothing of them. An element matches when either it says
// it equals the object or the object says it equals the element, so a caller may look up a path among
// entries as well as an entry among paths.

#include <concepts>
#include <cstddef>
#include <iterator>

namespace correct_indexing {

// What one side says of the other: its own IsEqual (directly or through a pointer), else ==, else nothing.
template <class X, class Y> bool SaysEqual(const X& x, const Y& y) {
    if constexpr (requires { x.IsEqual(y); })
        return x.IsEqual(y);
    else if constexpr (requires { x->IsEqual(y); })
        return x != nullptr && x->IsEqual(y);
    else if constexpr (std::equality_comparable_with<X, Y>)
        return x == y;
    else
        return false;
}

} // namespace correct_indexing

template <class X, class Y> bool EqualEitherWay(const X& element, const Y& object) {
    return correct_indexing::SaysEqual(element, object) || correct_indexing::SaysEqual(object, element);
}

inline constexpr std::ptrdiff_t kNotFoundIndex = -1;

// The index of the first element that matches the object either way; kNotFoundIndex when none does.
template <class List, class T> std::ptrdiff_t IndexOfObject(const List& list, const T& object) {
    std::ptrdiff_t index = 0;
    for (const auto& element : list) {
        if (EqualEitherWay(element, object))
            return index;
        ++index;
    }
    return kNotFoundIndex;
}

template <class List, class T> bool ContainsObject(const List& list, const T& object) {
    return IndexOfObject(list, object) != kNotFoundIndex;
}
