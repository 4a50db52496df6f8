#pragma once
// The PC's 80x25 colour text screen: one CP437 byte and one attribute per cell.
// Written by the main flow, read by the renderer on another thread: every access locks.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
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
  int cursorRow = 1;                                                  // 1-25
  int cursorColumn = 1;                                               // 1-80
  bool operator==(const ScreenImage&) const = default;
};

class VideoMemory {
 public:
  // Runs f(ScreenImage&) under the lock and counts a change for the renderer.
  // Every armed watcher is told once, under the lock (its wake must not touch the video memory).
  template <typename F>
  void Update(F&& f) {
    {
      std::lock_guard lock(mutex_);
      f(image_);
      ++generation_;
      for (auto& [id, watcher] : watchers_) {
        if (watcher.armed) {
          watcher.armed = false;
          watcher.wake();
        }
      }
    }
    changed_.notify_all();
  }
  // The image together with the generation it shows.
  ScreenImage Snapshot(uint64_t& generation) const {
    std::lock_guard lock(mutex_);
    generation = generation_;
    return image_;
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
  // Waits until the generation differs from seen, or the timeout; answers the generation then.
  uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return generation_ != seen; });
    return generation_;
  }

  // A watcher that waits on something else too (a descriptor): wake runs at the first change
  // after Arm, once, so a screen changing all the time costs one wake per drawn frame, not one
  // per change. Arm answers true when the generation already differs from seen (nothing will
  // wake it for that change: draw now).
  int AddWatcher(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    const int id = nextWatcher_++;
    watchers_[id] = Watcher{std::move(wake), false};
    return id;
  }
  void RemoveWatcher(int id) {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
  }
  bool Arm(int id, uint64_t seen) {
    std::lock_guard lock(mutex_);
    auto found = watchers_.find(id);
    if (found == watchers_.end()) return false;
    if (generation_ != seen) return true;
    found->second.armed = true;
    return false;
  }

 private:
  struct Watcher {
    std::function<void()> wake;
    bool armed = false;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ScreenImage image_;
  uint64_t generation_ = 0;
  std::map<int, Watcher> watchers_;
  int nextWatcher_ = 1;
};

}  // namespace brenvix
