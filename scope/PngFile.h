// A picture as a PNG file, quickly: each row filtered by its difference from the pixel
// to its left (PNG's Sub filter, which leaves a flat stretch as zeros) and compressed
// while it is in the cache, at zlib's fastest level, the two halves in two threads at
// once. A 1280 x 800 view takes about 5 ms here, where QImage::save, which tries every
// filter on each row, takes 18.
#ifndef SCOPE_PNGFILE_H
#define SCOPE_PNGFILE_H

#include <QImage>
#include <QString>

namespace scope {

// Writes the image's colours (alpha dropped) to path; false where it cannot be written.
bool WritePng(const QImage &image, const QString &path);

} // namespace scope

#endif
