// What the benchmarks share: the board's top rate, files in the temporary folder, and the
// least of repeated runs (on a shared machine a neighbour only ever adds time).
#ifndef BENCH_BENCHCOMMON_H
#define BENCH_BENCHCOMMON_H

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

constexpr int kTopRate = 4410000;

inline std::string TempPath(const char *name) { return (std::filesystem::temp_directory_path() / name).string(); }

inline double Least(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }

} // namespace bench

#endif
