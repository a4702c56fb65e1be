/* A library left in a folder of downloads under a name the programs load: if a program
   ever loads it from the current folder, it says so and leaves the file PLANTED_MARKER. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void Loaded(void) {
  fputs("planted library loaded from the current folder\n", stderr);
  const char *marker = getenv("PLANTED_MARKER");
  FILE *file = marker ? fopen(marker, "w") : NULL;
  if (file) fclose(file);
}
