// The manual page's FIGURES name every figure of the table, with its unit, and no other.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "FigureTable.h"

namespace {

using Named = std::set<std::pair<std::string, std::string>>;  // key, unit

// Roff's text as read: "\-" is a minus.
std::string Plain(std::string text) {
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// The ".TP" entries of the page's FIGURES section, each a line '.BR key " (unit)"'.
Named FiguresOfPage(const std::string &path) {
  std::ifstream page(path);
  EXPECT_TRUE(page) << path;
  Named named;
  bool inFigures = false, entry = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".SH")) inFigures = line == ".SH FIGURES";
    if (!inFigures) continue;
    if (entry) {
      const std::size_t space = line.find(' ', 4), open = line.find(" \" (", 4);
      const bool form = line.starts_with(".BR ") && space != std::string::npos && space == open && line.ends_with(")\"");
      EXPECT_TRUE(form) << "not a figure's entry: " << line;
      if (form) {
        const std::string key = Plain(line.substr(4, space - 4)), unit = Plain(line.substr(space + 4, line.size() - space - 6));
        EXPECT_TRUE(named.emplace(key, unit).second) << "named twice: " << line;
      }
    }
    entry = line == ".TP";
  }
  return named;
}

TEST(FigureTable, TheManualPageNamesEveryFigureWithItsUnitAndNoOther) {
  Named table;
  for (const dsp::FigureName &f : dsp::ScopeFigures()) table.emplace(f.key, f.unit);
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
