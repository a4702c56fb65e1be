/*
 * Works out which instruction sets may run by walking a table from narrowest to widest, stopping
 * at the first the processor lacks or the one the setting names. The result is cached for the
 * process.
 */
#include "InstructionSets.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace vectors {

namespace {

struct Build {
  InstructionSet set;
  const char *name;  // also FRELISK_VECTORS's word for it
  std::initializer_list<bool Processor::*> needs;
};

// Keep these narrowest first, with baseline needing nothing: Choose() takes back() as the widest,
// so the list must never be empty.
const Build kBuilds[] = {
    {InstructionSet::kBaseline, "baseline", {}},
    {InstructionSet::kAvx2, "avx2", {&Processor::avx2, &Processor::fma}},
    {InstructionSet::kAvx512,
     "avx512",
     {&Processor::avx512f, &Processor::avx512dq, &Processor::avx512vl, &Processor::avx512bw, &Processor::fma}},
};

} // namespace

Processor ThisProcessor() {
  Processor p;
  p.avx2 = __builtin_cpu_supports("avx2");
  p.fma = __builtin_cpu_supports("fma");
  p.avx512f = __builtin_cpu_supports("avx512f");
  p.avx512dq = __builtin_cpu_supports("avx512dq");
  p.avx512vl = __builtin_cpu_supports("avx512vl");
  p.avx512bw = __builtin_cpu_supports("avx512bw");
  return p;
}

std::vector<InstructionSet> Available(const Processor &processor, std::string_view setting) {
  std::vector<InstructionSet> sets;
  for (const Build &build : kBuilds) {
    if (!std::all_of(build.needs.begin(), build.needs.end(), [&](bool Processor::*has) { return processor.*has; })) break;
    sets.push_back(build.set);
    // "avx2" yields baseline and AVX2; a name never reached, misspelled or too wide, limits
    // nothing.
    if (setting == build.name) break;  // no wider than asked
  }
  return sets;
}

const std::vector<InstructionSet> &Available() {
  // Runs once, on the first call, so later changes to the environment go unnoticed.
  static const std::vector<InstructionSet> sets = [] {
    const char *setting = std::getenv("FRELISK_VECTORS");
    return Available(ThisProcessor(), setting ? setting : "");
  }();
  return sets;
}

// These spellings differ from the table's, and the setting's match is case-sensitive.
const char *Name(InstructionSet set) {
  switch (set) {
  case InstructionSet::kAvx512: return "AVX512";
  case InstructionSet::kAvx2: return "AVX2";
  case InstructionSet::kBaseline: break;
  }
  return "Baseline";
}

} // namespace vectors
