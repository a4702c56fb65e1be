// Arrays that start on a cache line: a vector load of one never straddles two lines, and
// the loops a transform runs over them take the same time whatever the heap hands out.
#ifndef VECTORS_CACHELINES_H
#define VECTORS_CACHELINES_H

#include <cstddef>
#include <new>
#include <vector>

namespace vectors {

constexpr std::size_t kCacheLine = 64;

template <typename T> struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <typename U> constexpr CacheLineAllocator(const CacheLineAllocator<U> &) noexcept {}
  T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t{kCacheLine})); }
  void deallocate(T *p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kCacheLine}); }
  template <typename U> bool operator==(const CacheLineAllocator<U> &) const noexcept { return true; }
};

template <typename T> using CacheLineVector = std::vector<T, CacheLineAllocator<T>>;

} // namespace vectors

#endif
