#pragma once
// The PC's keyboard buffer. A key is one character, or byte 0 then the scan code for a key
// without a character code. Filled by the host keyboard (or a test), emptied by the program.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "pc/wakeup.h"

namespace brenvix {

// What a person can type ahead of the program: as a PC's type-ahead buffer, a few dozen keys.
inline constexpr size_t kTypeAheadKeys = 32;

class Keyboard {
 public:
  explicit Keyboard(WakeUp* wake = nullptr) : wake_(wake) {}
  // A key put in the buffer whatever it holds (a test's or a script's keys).
  void Push(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      keys_.push_back(key);
    }
    if (wake_) wake_->Signal();
  }
  // A key typed at the keyboard: lost (false) when kTypeAheadKeys wait already.
  bool Type(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      if (keys_.size() >= kTypeAheadKeys) return false;
      keys_.push_back(key);
    }
    if (wake_) wake_->Signal();
    return true;
  }
  // The next key, or the empty text when none waits.
  std::string Poll() {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return {};
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
  }
  void Discard() {
    std::lock_guard lock(mutex_);
    keys_.clear();
  }
  bool Waiting() const {
    std::lock_guard lock(mutex_);
    return !keys_.empty();
  }

 private:
  WakeUp* wake_;
  mutable std::mutex mutex_;
  std::deque<std::string> keys_;
};

}  // namespace brenvix
