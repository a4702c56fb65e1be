// Which build of a vectorised loop runs: on processors described here, not only this one.
#include <gtest/gtest.h>

#include <InstructionSets.h>

namespace {

using vectors::InstructionSet;
using vectors::Processor;

TEST(InstructionSets, EachBuildRunsOnlyWhereItsFeaturesAreAndNoWiderThanAsked) {
  const Processor all{true, true, true, true, true, true};
  Processor noFma = all;
  noFma.fma = false;  // some virtual machines hide it
  Processor avx2Only = all;
  // Clears the four AVX-512 flags together, leaving AVX2 and FMA.
  avx2Only.avx512f = avx2Only.avx512dq = avx2Only.avx512vl = avx2Only.avx512bw = false;
  Processor noBw = all;
  noBw.avx512bw = false;
  using Sets = std::vector<InstructionSet>;
  const Sets wide{InstructionSet::kBaseline, InstructionSet::kAvx2, InstructionSet::kAvx512};
  struct Case { const char *what; Processor processor; const char *setting; Sets sets; };
  // Sets are compared in order, narrowest first. A missing FMA rules out both wider builds, a
  // missing BW only AVX-512. The setting is an upper limit, not a demand: "avx2" without FMA still
  // leaves just the baseline.
  const std::vector<Case> cases = {
      {"everything", all, "", wide},
      {"AVX2 and AVX-512 without FMA", noFma, "", {InstructionSet::kBaseline}},
      {"AVX2 with FMA only", avx2Only, "", {InstructionSet::kBaseline, InstructionSet::kAvx2}},
      {"AVX-512 without BW", noBw, "", {InstructionSet::kBaseline, InstructionSet::kAvx2}},
      {"nothing", Processor{}, "", {InstructionSet::kBaseline}},
      {"kept to AVX2", all, "avx2", {InstructionSet::kBaseline, InstructionSet::kAvx2}},
      {"kept to the baseline", all, "baseline", {InstructionSet::kBaseline}},
      {"AVX2 asked, without FMA", noFma, "avx2", {InstructionSet::kBaseline}},
  };
  // The processor is passed in, so the outcome does not depend on the machine running the test.
  for (const Case &row : cases) EXPECT_EQ(vectors::Available(row.processor, row.setting), row.sets) << row.what;
}

TEST(InstructionSets, TheChoiceIsTheWidestAvailable) {
  const InstructionSet widest = vectors::Available().back();
  // Each build is represented by its own set's constant, widest first, so the value returned tells
  // which one was chosen. The expected value comes from this machine and differs between
  // processors.
  EXPECT_EQ(vectors::Choose(InstructionSet::kAvx512, InstructionSet::kAvx2, InstructionSet::kBaseline), widest);
  EXPECT_EQ(vectors::Available().front(), InstructionSet::kBaseline);
}

} // namespace
