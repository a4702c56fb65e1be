// The boards at every index, as a program lists them: one look through the driver's
// calls (GetDevices, then a query of each index it reports), a row per index. Each
// program shows the rows in its own way.
#ifndef QUORVEL_BOARDLIST_H
#define QUORVEL_BOARDLIST_H

#include <algorithm>
#include <array>
#include <string>

#include "Quorvel.h"

namespace quorvel {

struct BoardRow {
  bool present = false;     // reported by GetDevices
  int32_t status = QUORVEL_NO_DEVICE;  // of the query, where present
  uint32_t productId = 0;
  std::string name;         // the bytes the board gave: up to a NUL, never past what it says it wrote
  bool usable = false;      // answered, with the compatible product ID
};

inline std::array<BoardRow, QUORVEL_DEVICE_COUNT> ListBoards() {
  constexpr int32_t kNameCapacity = 256;
  std::array<BoardRow, QUORVEL_DEVICE_COUNT> rows;
  const uint32_t mask = GetDevices();
  for (int32_t index = 0; index < QUORVEL_DEVICE_COUNT; ++index) {
    BoardRow &row = rows[static_cast<std::size_t>(index)];
    row.present = (mask >> index & 1) != 0;
    if (!row.present) continue;
    char buffer[kNameCapacity] = {};
    int32_t length = kNameCapacity;
    row.status = QueryDeviceInfo(index, &row.productId, &length, buffer, nullptr, nullptr);
    if (row.status != QUORVEL_OK) continue;
    // A length reported longer than the name must not show the rest of the buffer.
    const char *begin = buffer, *end = buffer + std::clamp(length, 0, kNameCapacity);
    row.name.assign(begin, std::find(begin, end, '\0'));
    row.usable = row.productId == QUORVEL_DAC_PRODUCT_ID;
  }
  return rows;
}

} // namespace quorvel

#endif
