// An allocator for the streams' buffers that leaves new storage as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace nolk {

// Storage that is not cleared when it is made: a reader fills its buffer
// before it reads from it, and a run that opens many small files should not
// pay for clearing a whole buffer each time. It starts on a page boundary:
// a read of whole pages of a file into a buffer 16 bytes past one (where
// the heap puts it) copies at two thirds of the speed, every load of the
// copy waiting on a store to the same place in another page.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  using std::allocator<T>::allocator;
  T* allocate(size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlignment}));
  }
  void deallocate(T* p, size_t /*n*/) noexcept {
    // The unsized form: clang declares the sized one only under
    // -fsized-deallocation.
    ::operator delete(p, std::align_val_t{kAlignment});
  }
  static constexpr size_t kAlignment = 4096;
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
