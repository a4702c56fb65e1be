// Choosing among builds of one function for the widest vectors this processor has. The
// choice is made at run time by the caller, not by an ifunc, whose resolver would run
// before a sanitizer's runtime is up. FRELISK_VECTORS=baseline or avx2 keeps it to
// narrower builds, so that the tests can run each of them on one machine.
#ifndef SCOPE_WIDEST_H
#define SCOPE_WIDEST_H

#include <cstdlib>
#include <string_view>

namespace scope {

// avx512: built for the target "avx512f,avx512bw"; avx2: for "avx2" or "avx2,fma", so it
// is chosen only where FMA is there too (some virtual machines hide it).
template <typename Function> Function Widest(Function avx512, Function avx2, Function baseline) {
  const char *setting = std::getenv("FRELISK_VECTORS");
  const std::string_view widest = setting ? setting : "";
  if (widest == "baseline") return baseline;
  if (widest != "avx2" && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return avx512;
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? avx2 : baseline;
}

} // namespace scope

#endif
