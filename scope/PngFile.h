// A picture as a PNG file, quickly: each row filtered by its difference from the pixel
// to its left (PNG's Sub filter, which leaves a flat stretch as zeros), its halves
// compressed at zlib's fastest level in two threads at once. About a third of the
// time that choosing each row's filter, as QImage::save does, takes.
#ifndef SCOPE_PNGFILE_H
#define SCOPE_PNGFILE_H

#include <QImage>
#include <QString>

namespace scope {

// Writes the image's colours (alpha dropped) to path; false where it cannot be written.
bool WritePng(const QImage &image, const QString &path);

} // namespace scope

#endif
