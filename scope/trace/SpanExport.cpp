#include "SpanExport.h"

#include <CaptureFormat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Units.h"

namespace scope {

namespace {

constexpr int64_t kPiece = 1 << 16;  // samples read at a time

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// Hands the values of [first, end) to write in pieces; false once it fails.
template <typename Write> bool EachPiece(const Trace &trace, int64_t first, int64_t end, Write write) {
  for (int64_t at = first; at < end; at += kPiece)
    if (!write(at, trace.Values(at, std::min(kPiece, end - at)))) return false;
  return true;
}

// The values as the data chunk of format holds them: signed little-endian integers of
// its width, or floats.
void ValueBytes(const std::vector<double> &values, const SampleFormat &format, std::vector<unsigned char> &out) {
  const auto bytes = static_cast<std::size_t>(format.bits / 8);
  out.resize(values.size() * bytes);
  for (std::size_t i = 0; i < values.size(); ++i) {
    unsigned char *at = out.data() + i * bytes;
    if (format.floating && format.bits == 32) {
      const auto v = static_cast<float>(values[i]);
      std::memcpy(at, &v, 4);
    } else if (format.floating) {
      std::memcpy(at, &values[i], 8);
    } else {
      const auto sample = static_cast<uint64_t>(static_cast<int64_t>(values[i] - format.Zero()));
      for (std::size_t b = 0; b < bytes; ++b) at[b] = static_cast<unsigned char>(sample >> (8 * b));
    }
  }
}

bool Failed(const std::string &path, std::string &error) {
  error = "cannot write '" + path + "': " + std::strerror(errno);
  return false;
}

} // namespace

bool ExportWav(const Trace &trace, int64_t first, int64_t end, const std::string &path, std::string &error) {
  const SampleFormat &format = trace.Format();
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(0, end - first)) * static_cast<uint64_t>(format.bits / 8);
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return Failed(path, error);
  const auto rate = static_cast<uint32_t>(trace.Rate());
  // The board's header (of the capture's own resolution), or RF64's past 4 GiB.
  const capture::Encoding encoding{format.floating ? capture::kFloat : capture::kPcm, static_cast<uint16_t>(format.bits)};
  const auto put = [&](const auto &header) { return std::fwrite(header.data(), 1, header.size(), file.get()) == header.size(); };
  bool ok = bytes <= capture::kMaxDataBytes ? put(capture::MakeHeader(rate, static_cast<uint32_t>(bytes), encoding))
                                            : put(capture::MakeHeader64(rate, bytes, encoding));
  std::vector<unsigned char> out;
  ok = ok && EachPiece(trace, first, end, [&](int64_t, const std::vector<double> &values) {
    ValueBytes(values, format, out);
    return std::fwrite(out.data(), 1, out.size(), file.get()) == out.size();
  });
  if (!ok || std::fflush(file.get()) != 0) return Failed(path, error);
  return true;
}

bool ExportCsv(const Trace &trace, int64_t first, int64_t end, const std::string &path, std::string &error) {
  File file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!file) return Failed(path, error);
  bool ok = std::fputs(trace.Format().floating ? "time_s,value\n" : "time_s,code\n", file.get()) >= 0;
  ok = ok && EachPiece(trace, first, end, [&](int64_t at, const std::vector<double> &values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (std::fprintf(file.get(), "%.12g,%.17g\n", static_cast<double>(at + static_cast<int64_t>(i)) / trace.Rate(), values[i]) < 0) return false;
    return true;
  });
  if (!ok || std::fflush(file.get()) != 0) return Failed(path, error);
  return true;
}

bool ExportSpectrumCsv(const Analysis &analysis, int rate, bool maxHold, const std::string &path, std::string &error) {
  File file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!file) return Failed(path, error);
  bool ok = true;
  for (const Reading &r : Readings(analysis, rate, maxHold))
    ok = ok && std::fprintf(file.get(), "# %s\n", LineOf(r).c_str()) >= 0;
  ok = ok && std::fputs("frequency_hz,level_dbfs\n", file.get()) >= 0;
  const std::vector<double> &bins = maxHold ? analysis.spectrum.peak : analysis.spectrum.mean;
  for (std::size_t k = 0; ok && k < bins.size(); ++k)
    ok = std::fprintf(file.get(), "%.10g,%.6f\n", static_cast<double>(k) * analysis.spectrum.binHz, dsp::Db(bins[k])) >= 0;
  if (!ok || std::fflush(file.get()) != 0) return Failed(path, error);
  return true;
}

} // namespace scope
