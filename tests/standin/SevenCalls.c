/* A driver with the seven calls and nothing else, as a board maker's may be: it answers
   one compatible board and writes each call, with its arguments and whether the program's
   first thread made it, to the file that SEVEN_CALLS_LOG names.
   SEVEN_CALLS_BOARD=N puts the board at index N only, so that the probe of index -3 fails
   and the program must let the user choose it. Built without the project's headers on
   purpose: only the C signatures join it to the programs. */
#define _GNU_SOURCE
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define PRODUCT_ID 0x8068u

static void Log(const char *format, ...) {
  const char *path = getenv("SEVEN_CALLS_LOG");
  FILE *log = path ? fopen(path, "a") : NULL;
  if (!log) return;
  fprintf(log, "%s ", gettid() == getpid() ? "main" : "other");
  va_list arguments;
  va_start(arguments, format);
  vfprintf(log, format, arguments);
  va_end(arguments);
  fputc('\n', log);
  fclose(log);
}

/* -1: the board answers at -3; otherwise its index. */
static long BoardIndex(void) {
  const char *index = getenv("SEVEN_CALLS_BOARD");
  return index ? strtol(index, NULL, 10) : -1;
}

static int Answers(int32_t index) {
  return BoardIndex() < 0 ? index == -3 || index == 0 : index == BoardIndex();
}

uint32_t GetDevices(void) {
  Log("GetDevices");
  return BoardIndex() < 0 ? 1u : 1u << BoardIndex();
}

int32_t QueryDeviceInfo(int32_t index, uint32_t *productId, int32_t *nameLength, char *name, void *reserved1,
                        void *reserved2) {
  static const char boardName[] = "Seven-call board";
  Log("QueryDeviceInfo %d", index);
  if (!Answers(index) || !productId || reserved1 || reserved2) return 1;
  *productId = PRODUCT_ID;
  if (name && nameLength) {
    int32_t n = 0;
    for (; n < *nameLength && boardName[n]; ++n) name[n] = boardName[n];
    *nameLength = n;
  }
  return 0;
}

int32_t DACSetBoardRange(int32_t index, int32_t range) {
  Log("DACSetBoardRange %d %d", index, range);
  return 0;
}

int32_t DACOutputProcess(int32_t index, double *rate, uint32_t count, const uint16_t *codes) {
  Log("DACOutputProcess %d %.17g %u", index, rate ? *rate : 0.0, count);
  return rate && codes && count ? 0 : 2;
}

int32_t DACOutputOpen(int32_t index, double *rate) {
  Log("DACOutputOpen %d %.17g", index, rate ? *rate : 0.0);
  return rate ? 0 : 2;
}

int32_t DACOutputFrameRaw(int32_t index, uint32_t count, const uint16_t *codes) {
  /* A board's frame call waits while the board plays: a millisecond stands in for it. */
  const struct timespec pause = {0, 1000000};
  nanosleep(&pause, NULL);
  Log("DACOutputFrameRaw %d %u", index, count);
  return codes && count ? 0 : 3;
}

int32_t DACOutputClose(int32_t index, uint32_t flags) {
  Log("DACOutputClose %d %#x", index, flags);
  return 0;
}
