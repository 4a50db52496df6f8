#pragma once
// brenvix-reaper, the small process between the door and a program it launches. The program is
// its child and it is the subreaper of everything the program starts, so it can end the whole
// tree: when the program ends (what the program left running), and when the door itself dies,
// however it dies (its end of a pipe closes). It does nothing else and waits without waking.
#include <cstdint>

namespace brenvix {

// The reaper's descriptors: the door's pipe (no byte ever comes; its end closes when the door
// goes) and the reaper's own word to the door.
inline constexpr int kReaperDoorFd = 3;
inline constexpr int kReaperNewsFd = 4;

enum class ReaperWord : int32_t {
  kStarted = 1,  // value: the program's pid
  kEnded = 2,    // value: its wait status; everything it started has ended too
};

// One word, written whole (a pipe writes this few bytes at once).
struct ReaperNews {
  ReaperWord word;
  int32_t value;
};

}  // namespace brenvix
