#pragma once
// The far end of a UART for tests: records every byte the UART sends and every change of DTR and
// RTS, and lets a test wait until what it recorded satisfies a condition.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hw/ascii.h"
#include "pc/serial_line.h"
#include "tests/support/wait_until.h"

namespace brenvix::testing {

using ascii::kXoff;
using ascii::kXon;

class RecordingLine : public SerialLine {
 public:
  struct Options {
    bool dtr = false;  // the levels before the UART first drives them
    bool rts = false;
    // XON and XOFF are taken as the flow control they are, not recorded as received bytes.
    bool flowBytesApart = false;
  };
  // What the line has seen so far.
  struct Record {
    std::string received;             // the bytes the UART sent, in order
    std::vector<std::string> events;  // "DTR+", "DTR-", "RTS+", "RTS-" in order
    std::vector<bool> dtrChanges;
    bool dtr = false;
    bool rts = false;
    bool xoff = false;  // the last flow byte was XOFF (with flowBytesApart)
    int holds = 0;      // times the line was told to hold: XOFF, or RTS lowered
  };
  // Before a byte is recorded: false loses it, as a line that is down would.
  using BeforeByte = std::function<bool(uint8_t byte)>;
  // After a byte is recorded.
  using AfterByte = std::function<void(uint8_t byte)>;

  RecordingLine() : RecordingLine(Options{}) {}
  explicit RecordingLine(Options options);

  void Transmit(uint8_t byte) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;

  // Hooks run on the UART's side, outside this line's lock.
  void OnEachByte(BeforeByte before, AfterByte after);

  Record Now() const;
  std::string Received() const { return Now().received; }
  std::vector<std::string> Events() const { return Now().events; }
  std::vector<bool> DtrChanges() const { return Now().dtrChanges; }
  bool Dtr() const { return Now().dtr; }
  bool Rts() const { return Now().rts; }
  int Holds() const { return Now().holds; }

  // True once `condition` holds for what was recorded; false when patience ran out first.
  bool Await(const std::function<bool(const Record&)>& condition,
             std::chrono::steady_clock::duration patience = kPatience) const;
  // Waits until `text` was received after offset `from`; answers where it ends, npos if never.
  std::size_t WaitFor(const std::string& text, std::size_t from = 0) const;
  // Waits until what was received is exactly `text`.
  bool WaitReceived(const std::string& text) const;
  bool WaitDtr(bool on) const;

 private:
  const Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Record record_;
  BeforeByte before_;
  AfterByte after_;
};

}  // namespace brenvix::testing
