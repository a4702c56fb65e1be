// The file a capture device is recorded to: a WAV of its frames as the device gave them,
// which becomes RF64 past 4 GiB. While it grows, its sizes say "unknown" (the file's
// length holds), so that a reader follows it and a file cut short still reads whole;
// closed, they say what it holds. A note in its header, rewritten in place, says where
// samples were lost.
#ifndef SCOPE_INPUT_INPUTFILE_H
#define SCOPE_INPUT_INPUTFILE_H

#include <CaptureFormat.h>

#include <cstdint>
#include <string>

namespace scope {

// Whether a file at path (or in the folder path) can grow by bytes and leave its disk the
// room kept free for the rest of the system (256 MiB, or 1 % of a smaller disk); if not,
// why, in one line, naming what needs it. A disk that cannot be asked is taken to have
// room: writing will say.
bool RoomFor(const std::string &path, uint64_t bytes, const std::string &what, std::string &why);

class InputFile {
public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;

  // Each call false, with why, once writing failed.
  bool Create(const std::string &path, uint32_t rateHz, capture::Encoding encoding, const std::string &note, std::string &why);
  bool Append(const void *frames, std::size_t bytes, std::string &why);
  // The note anew, cut to the room there is.
  bool Note(const std::string &note, std::string &why);
  // The true sizes, and the file closed.
  bool Close(std::string &why);

  // Bytes of the note's room.
  static constexpr uint32_t kNoteRoom = 1024;

private:
  bool Failed(const char *what, std::string &why);

  std::string path_;
  int fd_ = -1;
  uint32_t rateHz_ = 0;
  capture::Encoding encoding_;
  std::string note_;
  uint64_t headerBytes_ = 0, dataBytes_ = 0;
};

} // namespace scope

#endif
