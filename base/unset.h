// Lists whose new elements are left unset when they are sized, for lists the
// worker threads fill right after: the pages are then set up on those threads.
#pragma once

#include <memory>
#include <utility>
#include <vector>

template <typename T>
struct Unset : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Unset<U>;
    };
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Sizing one (resize) leaves the new elements' values unspecified.
template <typename T>
using UnsetVector = std::vector<T, Unset<T>>;
