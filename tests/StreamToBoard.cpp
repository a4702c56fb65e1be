// Plays chirps to libquorvel.so as the program does.
//   stream_to_board                          streams the default chirp until killed
//   stream_to_board FRAMES START END RATE    streams that many frames of the chirp, then closes
//   stream_to_board once START END RATE      plays the chirp once
// Says "streaming" once the first frame is in.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <quorvel/Quorvel.h>
#include "Synthesis.h"

int main(int argc, char **argv) {
  const bool once = argc > 1 && std::string(argv[1]) == "once";
  const long frames = argc > 1 && !once ? std::atol(argv[1]) : -1;
  double rate = argc > 4 ? std::atof(argv[4]) : 44100;
  TARBWave wave;
  GenerateChirp(wave, argc > 4 ? std::atof(argv[2]) : 880, argc > 4 ? std::atof(argv[3]) : 220, rate);
  const auto count = static_cast<uint32_t>(wave.Length());
  if (once) return DACOutputProcess(0, &rate, count, wave.Data()) == 0 ? 0 : 2;
  if (DACOutputOpen(0, &rate) != 0) return 1;
  for (long i = 0; frames < 0 || i < frames; ++i) {
    if (DACOutputFrameRaw(0, count, wave.Data()) != 0) return 2;
    if (i == 0) {
      std::puts("streaming");
      std::fflush(stdout);
    }
  }
  return DACOutputClose(0, 0xFFFFFFFFu) == 0 ? 0 : 3;
}
