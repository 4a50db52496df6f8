#pragma once
// Where a PC's four COM ports sit: the base address of each UART and the interrupt line it uses.
#include <array>
#include <cstdint>

namespace brenvix::pc_com_ports {

inline constexpr std::array<uint16_t, 4> kBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<int16_t, 4> kIrq = {4, 3, 4, 3};
inline constexpr uint16_t kRegisterSpan = 8;  // each UART decodes eight ports from its base

}  // namespace brenvix::pc_com_ports
