#pragma once
// One COM port's line: connects an emulated UART to a real descriptor (socket, stdio, a socket
// the BBS handed over, a serial device) with an I/O thread of its own.
//   DCD  = the connection is up          DTR lowered = hang up
//   RTS low = stop reading the caller    CTS = our outgoing buffer has room
// While a launched program runs, the caller's byte streams can be handed to it (a pty) and
// taken back afterwards; telnet stays handled here all the time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "line/byte_queue.h"
#include "line/caller_terminal.h"
#include "line/child_pump.h"
#include "line/idle_limit.h"
#include "line/line_endpoint.h"
#include "line/line_form.h"
#include "line/line_mailbox.h"
#include "line/modem_lines.h"
#include "line/output_pacer.h"
#include "line/telnet_codec.h"
#include "pc/serial_line.h"
#include "pc/uart8250.h"
#include "pc/wakeup.h"

namespace brenvix {

class EventLog;

struct LineOpenOptions {
  std::string name = "COM1";                       // for the log
  std::function<void(uint16_t port)> onListening;  // listen: the bound port, before accept
  int stdinFd = 0;                                 // stdio: the descriptors to use
  int stdoutFd = 1;
  EventLog* log = nullptr;
  // A launched program's bytes for the caller, as the program wrote them, on the line's thread;
  // whoever sets it copies only what it needs.
  std::function<void(const char* bytes, size_t size)> onProgramOutput;
};

class LineBackend final : public SerialLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens the line and attaches it to the UART (null for "none": nothing plugged in); throws
  // RunError with a one-line message.
  static std::unique_ptr<LineBackend> Open(const LineSpec& spec, Uart8250& uart, WakeUp* wake,
                                           const LineOpenOptions& options = {});
  LineBackend(LineEndpoint endpoint, std::unique_ptr<LineCodec> codec, Uart8250& uart, WakeUp* wake,
              const LineOpenOptions& options);
  ~LineBackend() override;
  LineBackend(const LineBackend&) = delete;
  LineBackend& operator=(const LineBackend&) = delete;

  // Sends what is still queued (for a short while at most), closes the line, joins the thread
  // and detaches from the UART. Safe to call twice.
  void Close();
  bool CarrierUp() const { return carrier_; }
  // Hangs the line up from outside the program (a signal, the host ending the visit): the
  // carrier drops as if the caller had gone, and `reason` goes into the log.
  void HangUp(const std::string& reason);
  const std::string& Description() const { return description_; }
  // The caller's address and port on a socket line, "" on any other.
  const std::string& Peer() const { return peer_; }

  // From now on the caller's bytes go to fd and fd's output goes to the caller; onHangUp runs
  // (on the line's thread) when the caller hangs up meanwhile. fd must be non-blocking.
  void HandOver(int fd, std::function<void()> onHangUp);
  // Sends what fd has already written, then gives the line back to the UART.
  void TakeBack();
  bool HandedOver() const { return handedOver_; }

  // SerialLine, called by the UART.
  void Transmit(uint8_t byte) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;

  // Outgoing bytes queued beyond this hold CTS low; below the low mark it comes back.
  static constexpr size_t kOutputHighWater = 8192;
  static constexpr size_t kOutputLowWater = 2048;

 private:
  struct PollSet;
  void Run();
  void TakeWhatWaits();
  size_t DeliverBurst(const char* bytes, size_t size);
  // Through the caller's terminal: the program's bytes to the wire, the caller's to `to`.
  void ToCaller(const char* bytes, size_t size);
  // True when the caller sent a key (for the door or a launched program).
  bool FromCaller(const std::string& data, std::string& to, bool forDoor);
  void AdvanceTerminal(std::string& to);
  // A launched program's bytes: to the caller, and to whoever watches.
  void ProgramToCaller(const char* bytes, size_t size);

  // The steps of the line's thread, in the order Run() takes them.
  void TakeOutput();
  void ApplyModemOutputs(const LineRequests& requests);
  void ApplyHandOver(LineRequests& requests);
  void DeliverToUart();
  void CheckCallerGone();
  void CheckIdleLimit();
  void UpdateCts();
  PollSet Watch(bool writeNow);
  void PollModemLines();
  int Timeout(Clock::time_point now, bool writeNow);
  void OnReadable(const PollSet& set);
  // What one read from the line brought, through the codec to the caller's terminal.
  void Received(const char* bytes, size_t size);
  // No key for this many minutes hangs the caller up; 0 is no limit.
  // The log hears the character set a web page declared for its caller.
  void NoteDeclaredCharset(const LineSpec& spec);
  void OnWritable(const PollSet& set);
  // What the line's thread does on its own: send what is queued, drop the carrier.
  void Drain(Clock::time_point deadline);
  void LoseCarrier(const char* how, bool logAsLoss);
  void HangUpByDoor(const std::string& reason);
  ByteQueue& CallerBytesTo() { return child_.HandedOver() ? child_.ToChild() : incoming_; }

  Uart8250& uart_;
  WakeUp* wake_;
  EventLog* log_;
  std::string name_;
  std::string description_;
  std::string peer_;
  std::function<void(const char* bytes, size_t size)> onProgramOutput_;
  std::atomic<bool> carrier_{true};
  std::atomic<bool> handedOver_{false};
  LineMailbox mailbox_;
  std::thread thread_;
  bool closed_ = false;  // Close() has run: the UART is let go of and the endpoint given back

  // Owned by the line's thread once it runs.
  LineEndpoint endpoint_;
  std::unique_ptr<LineCodec> codec_;
  std::unique_ptr<CallerTerminal> terminal_;
  ByteQueue wire_;      // encoded bytes for the caller
  ByteQueue incoming_;  // the caller's bytes for the UART
  OutputPacer pacer_;
  ChildPump child_;
  ModemLines modem_;
  bool connected_ = true;
  bool lineEnded_ = false;  // EOF seen; carrier drops once what was read is delivered
  Clock::time_point endedAt_{};
  IdleLimit idle_;
  bool dtr_ = true, rts_ = true;  // as the driver last set them
  bool ctsShown_ = true;
  bool realCts_ = true;  // a device's own CTS
  bool stuck_ = false;   // the UART took none of the last burst
  bool capWarned_ = false;
};

}  // namespace brenvix
