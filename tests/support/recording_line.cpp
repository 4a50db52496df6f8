/*
 * Records under one mutex what the UART drives onto the line, and wakes waiting tests after each
 * recorded change. Tests read copies or wait on a condition over the record.
 */
#include "tests/support/recording_line.h"

namespace brenvix::testing {

RecordingLine::RecordingLine(Options options) : options_(options) {
  record_.dtr = options.dtr;
  record_.rts = options.rts;
}

// The hooks are copied under the lock but called without it, so a hook may itself read this line;
// the mutex is not recursive.
void RecordingLine::Transmit(uint8_t byte) {
  BeforeByte before;
  AfterByte after;
  {
    std::lock_guard lock(mutex_);
    before = before_;
    after = after_;
  }
  // A refused byte leaves no trace: no record, no wake-up, no after hook.
  if (before && !before(byte)) return;
  {
    std::lock_guard lock(mutex_);
    if (options_.flowBytesApart && (byte == kXon || byte == kXoff)) {
      record_.xoff = byte == kXoff;
      if (record_.xoff) ++record_.holds;
    } else {
      record_.received += static_cast<char>(byte);
    }
  }
  changed_.notify_all();
  if (after) after(byte);
}

void RecordingLine::SetDtr(bool on) {
  {
    std::lock_guard lock(mutex_);
    record_.dtr = on;
    record_.dtrChanges.push_back(on);
    record_.events.push_back(on ? "DTR+" : "DTR-");
  }
  changed_.notify_all();
}

void RecordingLine::SetRts(bool on) {
  {
    std::lock_guard lock(mutex_);
    record_.rts = on;
    // Counts each call that sets RTS low, even when it was low already.
    if (!on) ++record_.holds;
    record_.events.push_back(on ? "RTS+" : "RTS-");
  }
  changed_.notify_all();
}

void RecordingLine::OnEachByte(BeforeByte before, AfterByte after) {
  std::lock_guard lock(mutex_);
  before_ = std::move(before);
  after_ = std::move(after);
}

RecordingLine::Record RecordingLine::Now() const {
  std::lock_guard lock(mutex_);
  return record_;
}

bool RecordingLine::Await(const std::function<bool(const Record&)>& condition,
                          std::chrono::steady_clock::duration patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return condition(record_); });
}

// The offset returned is just past the match, ready to be the next `from`: "OK" found at 4 gives
// 6.
std::size_t RecordingLine::WaitFor(const std::string& text, std::size_t from) const {
  std::size_t at = std::string::npos;
  Await([&](const Record& r) {
    at = r.received.find(text, from);
    return at != std::string::npos;
  });
  return at == std::string::npos ? std::string::npos : at + text.size();
}

// Needs equality at a moment of looking, so surplus bytes make it fail.
bool RecordingLine::WaitReceived(const std::string& text) const {
  return Await([&](const Record& r) { return r.received == text; });
}

bool RecordingLine::WaitDtr(bool on) const {
  return Await([&](const Record& r) { return r.dtr == on; });
}

}  // namespace brenvix::testing
