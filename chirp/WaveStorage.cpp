// Where the codes of a TARBWave live. A chirp at the top rate is over 2 MB, written once
// right after it is allocated: in small pages that first write costs a page fault every
// 4 KB, so large buffers ask for huge pages where the system offers them.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "WaveStorage.h"

namespace {
constexpr std::size_t kHugePage = 2u << 20;
}

uint16_t *TARBWave::SetLength(std::size_t n) {
  const std::size_t bytes = n * sizeof(uint16_t);
  if (bytes < kHugePage / 2) {
    codes_ = std::make_shared_for_overwrite<uint16_t[]>(n);
  } else {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *storage = std::aligned_alloc(kHugePage, rounded);
    if (!storage) throw std::bad_alloc();
    madvise(storage, rounded, MADV_HUGEPAGE);  // only advice: small pages still work
    codes_ = std::shared_ptr<uint16_t[]>(static_cast<uint16_t *>(storage), [](uint16_t *p) { std::free(p); });
  }
  length_ = n;
  return codes_.get();
}
