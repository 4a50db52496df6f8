#pragma once
// The PC's 80x25 colour text screen: one CP437 byte and one attribute per cell.
// Written by the main flow, read by the renderer on another thread: every access locks.
#include <array>
#include <cstdint>
#include <mutex>

namespace brenvix {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t foreground = 7;  // 0-15
  uint8_t background = 0;  // 0-7
  bool blink = false;
  bool operator==(const Cell&) const = default;
};

struct ScreenImage {
  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells{};  // [row-1][column-1]
  int cursorRow = 1;     // 1-25
  int cursorColumn = 1;  // 1-80
  bool operator==(const ScreenImage&) const = default;
};

class VideoMemory {
 public:
  // Runs f(ScreenImage&) under the lock and counts a change for the renderer.
  template <typename F>
  void Update(F&& f) {
    std::lock_guard lock(mutex_);
    f(image_);
    ++generation_;
  }
  ScreenImage Snapshot() const {
    std::lock_guard lock(mutex_);
    return image_;
  }
  // Grows by one with every Update; the renderer redraws when it changed.
  uint64_t Generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  mutable std::mutex mutex_;
  ScreenImage image_;
  uint64_t generation_ = 0;
};

}  // namespace brenvix
