// Vectors whose growth leaves the new elements unwritten.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/huge_pages.h"

namespace vintrel {

// An allocator whose resize leaves new elements of trivial types unwritten:
// large buffers that are then written on every thread (a page's segment
// means, line starts, kept values) would otherwise be zeroed first on one
// thread, and a first write of fresh memory is slow. Its memory comes from
// allocateLarge, huge pages for large buffers.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  using value_type = T;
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
  T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
};

template <class T, class U>
bool operator==(const UnwrittenAllocator<T>&, const UnwrittenAllocator<U>&) {
  return true;
}

template <class T>
using UnwrittenVector = std::vector<T, UnwrittenAllocator<T>>;

}  // namespace vintrel
