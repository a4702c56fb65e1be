// The board's driver library: the seven calls the program makes.
// The program binds them when it loads (libquorvel.so); any library with these
// exact C signatures can stand in for the board's own.
#ifndef QUORVEL_H
#define QUORVEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bit i set: a board answers at device index i.
uint32_t GetDevices(void);

// On status 0 writes *productId. When a name buffer is given, *nameLength holds its
// capacity on entry and the number of characters written on return; the name is not
// NUL-terminated.
int32_t QueryDeviceInfo(int32_t deviceIndex, uint32_t *productId, int32_t *nameLength,
                        char *name, void *reserved1, void *reserved2);

int32_t DACSetBoardRange(int32_t deviceIndex, int32_t rangeCode);

// Plays the whole buffer once at *rateHz; returns when it has played.
int32_t DACOutputProcess(int32_t deviceIndex, double *rateHz, uint32_t pointCount,
                         const uint16_t *codes);

// Streaming: *rateHz and every frame buffer stay valid and unchanged until
// DACOutputClose has returned.
int32_t DACOutputOpen(int32_t deviceIndex, double *rateHz);
int32_t DACOutputFrameRaw(int32_t deviceIndex, uint32_t pointCount, const uint16_t *codes);
int32_t DACOutputClose(int32_t deviceIndex, uint32_t closeFlags);

#ifdef __cplusplus
}
#endif

#endif
