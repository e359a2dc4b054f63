// Vectors whose growth leaves the new elements unwritten.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vintrel {

// An allocator whose resize leaves new elements of trivial types unwritten:
// large buffers that are then written on every thread (a page's segment
// means, line starts, kept values) would otherwise be zeroed first on one
// thread, and a first write of fresh memory is slow.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <class U>
  UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <class T>
using UnwrittenVector = std::vector<T, UnwrittenAllocator<T>>;

}  // namespace vintrel
