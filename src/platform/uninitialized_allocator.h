// An allocator for the streams' buffers that leaves new storage as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace nolk {

// Storage that is not cleared when it is made: a reader fills its buffer
// before it reads from it, and a run that opens many small files should not
// pay for clearing a whole buffer each time.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace nolk
