/*
 * Keeps transmitted bytes in one string and DTR and RTS changes in one list, so a test can check
 * the order within each but not between a byte and a line change.
 */
#pragma once
// A SerialLine that records what the UART hands it, for tests.
#include <mutex>
#include <string>
#include <vector>

#include "pc/serial_line.h"

namespace brenvix::testing {

class RecordingLine : public SerialLine {
 public:
  void Transmit(uint8_t byte) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(static_cast<char>(byte));
  }
  void SetDtr(bool on) override {
    std::lock_guard lock(mutex_);
    events_.push_back(on ? "DTR+" : "DTR-");
  }
  void SetRts(bool on) override {
    std::lock_guard lock(mutex_);
    events_.push_back(on ? "RTS+" : "RTS-");
  }
  // Returns a copy made under the lock, so the caller can look at it while another thread
  // transmits.
  std::string Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::string sent_;
  std::vector<std::string> events_;
};

}  // namespace brenvix::testing
