#include "InputFile.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace scope {

namespace {

constexpr uint64_t kKeptFree = uint64_t{256} << 20;

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

bool WriteAll(int fd, const void *bytes, std::size_t size, off_t at) {
  for (const auto *from = static_cast<const char *>(bytes); size > 0;) {
    const ssize_t written = ::pwrite(fd, from, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    from += written;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

} // namespace

bool RoomFor(const std::string &path, uint64_t bytes, const std::string &what, std::string &why) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  struct statvfs disk {};
  if (::statvfs(path.c_str(), &disk) != 0 && ::statvfs(folder.c_str(), &disk) != 0) return true;
  const uint64_t block = std::max<uint64_t>(disk.f_frsize, 1), free = static_cast<uint64_t>(disk.f_bavail) * block;
  const uint64_t kept = std::min(kKeptFree, static_cast<uint64_t>(disk.f_blocks) * block / 100);
  // In whole blocks, and one more: the bytes may begin in one the file has part of.
  const uint64_t needs = (bytes + block - 1) / block * block + block;
  if (free >= kept && free - kept >= needs) return true;
  why = "no room on the disk of '" + folder + "' for " + what + ": " + Megabytes(free) + " free, " + Megabytes(kept) +
        " of it kept for the rest of the system";
  return false;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool InputFile::Failed(const char *what, std::string &why) {
  why = std::string("cannot ") + what + " '" + path_ + "': " + std::strerror(errno);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return false;
}

bool InputFile::Create(const std::string &path, uint32_t rateHz, capture::Encoding encoding, const std::string &note, std::string &why) {
  path_ = path;
  rateHz_ = rateHz;
  encoding_ = encoding;
  note_ = note;
  dataBytes_ = 0;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return Failed("create", why);
  std::vector<unsigned char> header = capture::MakeHeader64WithNote(rateHz, 0, encoding, note, kNoteRoom);
  const auto unknown = capture::SizeField(capture::kUnknownSize);
  std::memcpy(&header[capture::kRiffSizeOffset], unknown.data(), 4);
  std::memcpy(&header[header.size() - 4], unknown.data(), 4);
  headerBytes_ = header.size();
  // One write: the file is a WAV as soon as it has any bytes.
  return WriteAll(fd_, header.data(), header.size(), 0) || Failed("write", why);
}

bool InputFile::Append(const void *frames, std::size_t bytes, std::string &why) {
  if (fd_ < 0) return false;
  if (!WriteAll(fd_, frames, bytes, static_cast<off_t>(headerBytes_ + dataBytes_))) return Failed("write", why);
  dataBytes_ += bytes;
  return true;
}

bool InputFile::Note(const std::string &note, std::string &why) {
  if (fd_ < 0) return false;
  note_ = note;
  std::string text = note.substr(0, kNoteRoom - 1);
  text.resize(kNoteRoom, '\0');
  return WriteAll(fd_, text.data(), text.size(), capture::kNoteOffset64) || Failed("write", why);
}

bool InputFile::Close(std::string &why) {
  if (fd_ < 0) return false;
  const std::vector<unsigned char> header = capture::MakeHeader64WithNote(rateHz_, dataBytes_, encoding_, note_, kNoteRoom);
  if (!WriteAll(fd_, header.data(), header.size(), 0)) return Failed("write", why);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return Failed("close", why);
  return true;
}

} // namespace scope
