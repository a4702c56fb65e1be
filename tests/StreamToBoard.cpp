// Streams the default chirp to libquorvel.so until killed, as the program's worker
// does; says "streaming" once the first frame is in.
#include <cstdio>

#include "Quorvel.h"
#include "Synthesis.h"

int main() {
  TARBWave wave;
  GenerateChirp(wave, 880, 220, 44100);
  double rate = 44100;
  if (DACOutputOpen(0, &rate) != 0) return 1;
  for (bool first = true;; first = false) {
    if (DACOutputFrameRaw(0, static_cast<uint32_t>(wave.Length()), wave.Data()) != 0) return 2;
    if (first) {
      std::puts("streaming");
      std::fflush(stdout);
    }
  }
}
