#include "PngFile.h"

#include <zlib.h>

#include <QFile>
#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace scope {

namespace {

void PutBig32(std::string &out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void PutChunk(std::string &out, const char type[4], const std::string &body) {
  PutBig32(out, static_cast<uint32_t>(body.size()));
  const std::size_t typeAt = out.size();
  out.append(type, 4);
  out += body;
  const auto *typed = reinterpret_cast<const Bytef *>(out.data() + typeAt);
  PutBig32(out, static_cast<uint32_t>(crc32(0, typed, static_cast<uInt>(body.size() + 4))));
}

// Row y as PNG's filtered scanline: the Sub filter, RGB.
void Scanline(const QImage &image, int y, std::vector<Bytef> &line) {
  const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
  line.resize(static_cast<std::size_t>(1 + 3 * image.width()));
  line[0] = 1;  // Sub
  QRgb left = 0;
  for (int x = 0; x < image.width(); ++x) {
    const QRgb p = pixels[x];
    line[static_cast<std::size_t>(1 + 3 * x)] = static_cast<Bytef>(qRed(p) - qRed(left));
    line[static_cast<std::size_t>(2 + 3 * x)] = static_cast<Bytef>(qGreen(p) - qGreen(left));
    line[static_cast<std::size_t>(3 + 3 * x)] = static_cast<Bytef>(qBlue(p) - qBlue(left));
    left = p;
  }
}

// Rows [first, end), their scanlines compressed a row at a time, which stays in the
// cache: raw deflate blocks, ended by a flush to a byte's edge (the last part by the
// final block), so that parts made apart follow one another in one stream. Empty where
// zlib failed.
struct Part {
  std::string deflated;
  uLong adler = 1;  // of its scanlines
  uLong bytes = 0;
};
Part Deflated(const QImage &image, int first, int end, bool last) {
  Part part;
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return part;
  std::vector<Bytef> line;
  std::array<Bytef, 1 << 16> out{};
  int status = Z_OK;
  for (int y = first; y <= end && status == Z_OK; ++y) {
    const bool final = y == end;
    if (!final) Scanline(image, y, line);
    z.next_in = final ? nullptr : line.data();
    z.avail_in = final ? 0 : static_cast<uInt>(line.size());
    if (!final) {
      part.adler = adler32(part.adler, line.data(), z.avail_in);
      part.bytes += z.avail_in;
    }
    do {  // until zlib has taken the row (and, at the end, flushed all it holds)
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = deflate(&z, !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
      part.deflated.append(reinterpret_cast<const char *>(out.data()), out.size() - z.avail_out);
    } while (status == Z_OK && z.avail_out == 0);
  }
  deflateEnd(&z);
  if (status != (last ? Z_STREAM_END : Z_OK)) part.deflated.clear();
  return part;
}

} // namespace

bool WritePng(const QImage &picture, const QString &path) {
  const QImage image = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return false;
  const int middle = image.height() / 2;
  Part second;
  std::thread other([&] { second = Deflated(image, middle, image.height(), true); });
  const Part first = Deflated(image, 0, middle, false);
  other.join();
  if (first.deflated.empty() || second.deflated.empty()) return false;
  const uLong adler = adler32_combine(first.adler, second.adler, static_cast<z_off_t>(second.bytes));
  std::string header;
  PutBig32(header, static_cast<uint32_t>(image.width()));
  PutBig32(header, static_cast<uint32_t>(image.height()));
  header += std::string{8, 2, 0, 0, 0};  // 8 bits a channel, RGB, deflate, filtered, not interlaced
  std::string data = std::string("\x78\x01", 2) + first.deflated + second.deflated;  // zlib's header: deflate, a 32 KB window, fastest
  PutBig32(data, static_cast<uint32_t>(adler));
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", data);
  PutChunk(png, "IEND", {});
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(png.data(), static_cast<qint64>(png.size())) == static_cast<qint64>(png.size()) &&
         file.flush();
}

} // namespace scope
