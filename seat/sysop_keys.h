#pragma once
// The sysop's own keys on the local console (and on a spying terminal): the host takes them,
// the program never sees them. PC key codes of keys no menu of this door reads.
#include <string>

namespace brenvix {

enum class SysopKey { kNone, kHangUp, kMoreTime, kLessTime, kHelp };

inline constexpr int kSysopMinutesStep = 5;
inline constexpr const char* kSysopHelpLine =
    "Alt-H hang up  F9/Alt-U +5 min  F10/Alt-D -5 min  F1 help";

inline SysopKey SysopKeyFor(const std::string& key) {
  if (key.size() != 2 || key[0] != '\0') return SysopKey::kNone;
  switch (static_cast<unsigned char>(key[1])) {
    case 0x23:  // Alt-H
      return SysopKey::kHangUp;
    case 0x43:  // F9
    case 0x16:  // Alt-U
      return SysopKey::kMoreTime;
    case 0x44:  // F10
    case 0x20:  // Alt-D
      return SysopKey::kLessTime;
    case 0x3B:  // F1
      return SysopKey::kHelp;
    default:
      return SysopKey::kNone;
  }
}

}  // namespace brenvix
