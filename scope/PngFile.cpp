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

// Rows [first, end) as PNG's filtered scanlines: the Sub filter, RGB.
std::vector<Bytef> Scanlines(const QImage &image, int first, int end) {
  const auto rowBytes = static_cast<std::size_t>(1 + 3 * image.width());
  std::vector<Bytef> lines(rowBytes * static_cast<std::size_t>(end - first));
  for (int y = first; y < end; ++y) {
    const auto *pixels = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    Bytef *line = lines.data() + rowBytes * static_cast<std::size_t>(y - first);
    line[0] = 1;  // Sub
    QRgb left = 0;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = pixels[x];
      line[1 + 3 * x] = static_cast<Bytef>(qRed(p) - qRed(left));
      line[2 + 3 * x] = static_cast<Bytef>(qGreen(p) - qGreen(left));
      line[3 + 3 * x] = static_cast<Bytef>(qBlue(p) - qBlue(left));
      left = p;
    }
  }
  return lines;
}

// The scanlines as raw deflate blocks, ended by a flush to a byte's edge (the last part
// by the final block), so that parts made apart follow one another in one stream.
std::string Deflated(const std::vector<Bytef> &lines, bool last) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, static_cast<uLong>(lines.size())) + 16, '\0');
  z.next_in = const_cast<Bytef *>(lines.data());
  z.avail_in = static_cast<uInt>(lines.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return done == (last ? Z_STREAM_END : Z_OK) ? out : std::string{};
}

} // namespace

bool WritePng(const QImage &picture, const QString &path) {
  const QImage image = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return false;
  const int middle = image.height() / 2;
  std::array<std::vector<Bytef>, 2> lines;
  std::array<std::string, 2> parts;
  std::thread second([&] {
    lines[1] = Scanlines(image, middle, image.height());
    parts[1] = Deflated(lines[1], true);
  });
  lines[0] = Scanlines(image, 0, middle);
  parts[0] = Deflated(lines[0], false);
  second.join();
  if (parts[1].empty()) return false;
  const uLong adler = adler32_combine(adler32(1, lines[0].data(), static_cast<uInt>(lines[0].size())),
                                      adler32(1, lines[1].data(), static_cast<uInt>(lines[1].size())), static_cast<z_off_t>(lines[1].size()));
  std::string header;
  PutBig32(header, static_cast<uint32_t>(image.width()));
  PutBig32(header, static_cast<uint32_t>(image.height()));
  header += std::string{8, 2, 0, 0, 0};  // 8 bits a channel, RGB, deflate, filtered, not interlaced
  std::string data = std::string("\x78\x01", 2) + parts[0] + parts[1];  // zlib's header: deflate, a 32 KB window, fastest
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
