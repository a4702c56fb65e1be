// The manual page's FIGURES name every figure of the table, with its unit, and no other.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "FigureTable.h"

namespace {

using Named = std::set<std::pair<std::string, std::string>>;  // key, unit

// The ".TP" entries of the page's FIGURES section: "key (unit)", as roff writes them.
Named FiguresOfPage(const std::string &path) {
  std::ifstream page(path);
  EXPECT_TRUE(page) << path;
  Named named;
  bool inFigures = false, entry = false;
  const std::regex item(R"re(^\.BR (\S+) "\s*\((\S+)\)"$)re");
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH")) inFigures = line == ".SH FIGURES";
    if (!inFigures) continue;
    std::smatch m;
    if (entry) {
      EXPECT_TRUE(std::regex_match(line, m, item)) << "not a figure's entry: " << line;
      auto plain = [](std::string text) { return std::regex_replace(text, std::regex(R"(\\-)"), "-"); };
      if (!m.empty()) {
        EXPECT_TRUE(named.emplace(plain(m[1]), plain(m[2])).second) << "named twice: " << line;
      }
    }
    entry = line == ".TP";
  }
  return named;
}

TEST(FigureTable, TheManualPageNamesEveryFigureWithItsUnitAndNoOther) {
  Named table;
  for (const dsp::FigureName &f : dsp::FigureTable()) table.emplace(f.key, f.unit);
  const Named page = FiguresOfPage(FRELISK_SCOPE_PAGE);
  for (const auto &[key, unit] : table) EXPECT_TRUE(page.contains({key, unit})) << "the page lacks " << key << " (" << unit << ")";
  for (const auto &[key, unit] : page) EXPECT_TRUE(table.contains({key, unit})) << "the table has no " << key << " (" << unit << ")";
}

TEST(FigureTable, AHarmonicsKeyNamesItsOrder) {
  EXPECT_EQ(dsp::KeyOf(dsp::Figure::kHarmonicLevel, 3), "harmonic_3_level");
  EXPECT_EQ(dsp::KeyOf(dsp::Figure::kHarmonicFrequency, 10), "harmonic_10_frequency");
  EXPECT_EQ(dsp::KeyOf(dsp::Figure::kSinad, 3), "sinad");
  EXPECT_EQ(dsp::UnitOf(dsp::Figure::kRms, true), "FS");
  EXPECT_EQ(dsp::UnitOf(dsp::Figure::kRms, false), "codes");
  EXPECT_EQ(dsp::UnitOf(dsp::Figure::kRmsLevel, true), "dBFS");
}

} // namespace
