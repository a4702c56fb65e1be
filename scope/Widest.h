// Choosing among builds of one function for the widest vectors this processor has. The
// choice is made at run time by the caller, not by an ifunc, whose resolver would run
// before a sanitizer's runtime is up.
#ifndef SCOPE_WIDEST_H
#define SCOPE_WIDEST_H

namespace scope {

// avx512: built for the target "avx512f,avx512bw" (and, where it is worth it, more).
template <typename Function> Function Widest(Function avx512, Function avx2, Function baseline) {
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return avx512;
  return __builtin_cpu_supports("avx2") ? avx2 : baseline;
}

} // namespace scope

#endif
