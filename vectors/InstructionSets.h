// The builds of a vectorised loop, and which of them this processor runs: one table of
// the instruction sets with the processor features each needs, and one override for
// every caller. FRELISK_VECTORS=baseline or avx2 keeps to narrower builds than the
// processor allows, so that the tests can run each of them on one machine.
//
// A build for a set is compiled for no more than its features: the AVX2 builds for
// "avx2,fma" (or less), the AVX-512 ones for "avx512f,avx512dq,avx512vl,avx512bw,fma"
// (or less). The choice is made at run time by the caller, not by an ifunc, whose
// resolver would run before a sanitizer's runtime is up.
#ifndef VECTORS_INSTRUCTIONSETS_H
#define VECTORS_INSTRUCTIONSETS_H

#include <string_view>
#include <vector>

namespace vectors {

enum class InstructionSet { kBaseline, kAvx2, kAvx512 };

// What a processor has of what the builds need.
struct Processor {
  bool avx2 = false, fma = false;
  bool avx512f = false, avx512dq = false, avx512vl = false, avx512bw = false;
};
Processor ThisProcessor();

// The sets that processor runs and that setting (FRELISK_VECTORS's value) allows,
// narrowest first.
std::vector<InstructionSet> Available(const Processor &processor, std::string_view setting);
// Those of this processor, as FRELISK_VECTORS says.
const std::vector<InstructionSet> &Available();
const char *Name(InstructionSet set);

// The build for the widest set available.
template <typename Function> Function Choose(Function avx512, Function avx2, Function baseline) {
  switch (Available().back()) {
  case InstructionSet::kAvx512: return avx512;
  case InstructionSet::kAvx2: return avx2;
  case InstructionSet::kBaseline: break;
  }
  return baseline;
}

} // namespace vectors

#endif
