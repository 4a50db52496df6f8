#pragma once
// The software flow-control bytes.
#include <cstdint>

namespace brenvix::ascii {
inline constexpr uint8_t kXon = 0x11;   // DC1
inline constexpr uint8_t kXoff = 0x13;  // DC3
}  // namespace brenvix::ascii
