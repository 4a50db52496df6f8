#include "line/line_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "line/web_gate.h"
#include "line/websocket_codec.h"
#include "node/demo_node.h"
#include "node/event_log.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

using Clock = LineBackend::Clock;

// How long one hand-over of a byte to the UART may wait for RBR to be read before the thread
// goes back to its other work (the byte is kept and offered again).
constexpr auto kReceiveTry = std::chrono::milliseconds(2);
constexpr auto kStuckRetry = std::chrono::milliseconds(20);
constexpr auto kDeliverBudget = std::chrono::milliseconds(5);
// What is still queued when the line closes gets this long to reach the caller.
constexpr auto kDrainLimit = std::chrono::seconds(2);
// A caller that has not read this much output has gone; more would only grow the queue.
constexpr size_t kOutputCap = 1 << 20;
constexpr size_t kReadChunk = 4096;
// After the caller hangs up, what was read still goes to the UART for this long at most: a
// driver that no longer takes bytes (waiting for an XON that will never come) must not keep the
// carrier up.
constexpr auto kHangUpDelivery = std::chrono::milliseconds(500);

int Millis(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// The earliest of the times the line's thread must wake at, as a poll() timeout.
class Earliest {
 public:
  explicit Earliest(Clock::time_point now) : now_(now) {}
  void Consider(Clock::time_point at) {
    int ms = Millis(at - now_);
    if (timeout_ < 0 || ms < timeout_) timeout_ = ms;
  }
  int Timeout() const { return timeout_; }

 private:
  Clock::time_point now_;
  int timeout_ = -1;
};

// What travels on the line: frames, telnet, or the bytes as they are.
std::unique_ptr<LineCodec> MakeCodec(const LineSpec& spec) {
  if (spec.websocket) return MakeWebSocketCodec();
  return spec.telnet ? MakeTelnetCodec() : MakeRawCodec();
}

}  // namespace

namespace {

// What the spec plugs in, connected (a listening line has its caller); nothing for "none".
std::optional<LineEndpoint> OpenEndpoint(const LineSpec& spec, const LineOpenOptions& options) {
  switch (spec.kind) {
    case LineKind::kNone:
      return std::nullopt;
    case LineKind::kStdio:
      return OpenFdEndpoint(options.stdinFd, options.stdoutFd, "the standard streams");
    case LineKind::kFd:
      // An upgraded browser's connection is named by who it is.
      return OpenFdEndpoint(
          spec.fd, spec.fd,
          spec.caller.empty() ? "descriptor " + std::to_string(spec.fd) : spec.caller);
    case LineKind::kListen:
      return OpenListenEndpoint(spec, options.onListening);
    case LineKind::kConnect:
      return OpenConnectEndpoint(spec);
    case LineKind::kTty:
      return OpenTtyEndpoint(spec);
    case LineKind::kDoor32:
      // The door reads the DOOR32.SYS and plugs in the line it names before it opens any.
      throw RunError(spec.text + ": the line its DOOR32.SYS names was never resolved");
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<LineBackend> LineBackend::Open(const LineSpec& spec, Uart8250& uart, WakeUp* wake,
                                               const LineOpenOptions& options) {
  // A caller who vanishes must show up as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (spec.websocket && !spec.upgraded) {
    // The door's own session passes its lines through the gate first; a line opened without
    // that waits here for its browser as a listening line waits for its caller.
    LineSpec upgraded = spec;
    if (PassWebGate(upgraded, WebPageDir(), options.onListening) != WebGateResult::kCaller) {
      throw RunError(spec.text + ": no browser upgraded to a WebSocket");
    }
    return Open(upgraded, uart, wake, options);
  }
  std::optional<LineEndpoint> opened = OpenEndpoint(spec, options);
  if (!opened) return nullptr;
  LineEndpoint endpoint = std::move(*opened);
  if (spec.kind == LineKind::kTty && !endpoint.modemLines && options.log != nullptr) {
    options.log->Note(options.name + ": " + spec.device +
                      " has no modem-control lines; carrier is taken as present");
  }
  try {
    auto backend =
        std::make_unique<LineBackend>(std::move(endpoint), MakeCodec(spec), uart, wake, options);
    if (spec.kind == LineKind::kTty) backend->modem_.SetOpenRate(spec.baud);
    LineBackend* raw = backend.get();
    raw->terminal_ = std::make_unique<CallerTerminal>(
        OpenedCharset(spec, StreamOf(raw->endpoint_.readFd)), spec.delAsBackspace, *raw->codec_,
        [raw](std::string_view text) {
          if (raw->log_ != nullptr) raw->log_->Note(raw->name_ + ": " + std::string(text));
        });
    raw->idle_ = IdleLimit(spec.idleMinutes);
    raw->NoteDeclaredCharset(spec);
    raw->terminal_->Start(Clock::now(), raw->wire_.bytes);
    if (!spec.earlyBytes.empty()) raw->Received(spec.earlyBytes.data(), spec.earlyBytes.size());
    raw->TakeWhatWaits();
    backend->thread_ = std::thread([raw = backend.get()] { raw->Run(); });
    return backend;
  } catch (...) {
    ReleaseEndpoint(endpoint, false);
    throw;
  }
}

void LineBackend::NoteDeclaredCharset(const LineSpec& spec) {
  if (!spec.charsetDeclared || log_ == nullptr) return;
  log_->Note(name_ + ": caller's terminal: " +
             (spec.charset == LineCharset::kUtf8 ? "utf8" : "cp437") + " (the web page says so)");
}

LineBackend::LineBackend(LineEndpoint endpoint, std::unique_ptr<LineCodec> codec, Uart8250& uart,
                         WakeUp* wake, const LineOpenOptions& options)
    : uart_(uart),
      wake_(wake),
      log_(options.log),
      name_(options.name),
      description_(endpoint.description),
      peer_(endpoint.peer),
      onProgramOutput_(options.onProgramOutput),
      mailbox_(uart.Rts(), kOutputHighWater),
      endpoint_(std::move(endpoint)),
      codec_(std::move(codec)),
      terminal_(std::make_unique<CallerTerminal>(LineCharset::kCp437, false, *codec_)),
      modem_(endpoint_.readFd, endpoint_.modemLines) {
  // Modem outputs follow what the driver writes from now on (DTR raised, RTS as the driver has
  // it): their power-on state is not a hang-up.
  rts_ = mailbox_.Rts();
  wire_.bytes = codec_->Greeting();
  uart_.SetDsr(true);
  uart_.SetCts(true);
  uart_.SetCarrier(true);
  uart_.Attach(this);
  if (wake_ != nullptr) wake_->Signal();
}

LineBackend::~LineBackend() { Close(); }

void LineBackend::Transmit(uint8_t byte) { mailbox_.PostByte(byte, Clock::now(), uart_.Rate()); }

size_t LineBackend::DeliverBurst(const char* bytes, size_t size) {
  mailbox_.BeginBurst();
  const size_t taken = uart_.ReceiveBurst(reinterpret_cast<const uint8_t*>(bytes), size,
                                          kReceiveTry, [this] { return mailbox_.MayDeliver(); });
  mailbox_.EndBurst();
  return taken;
}

void LineBackend::ToCaller(const char* bytes, size_t size) {
  if (terminal_->PassesOutput()) {
    codec_->Encode(bytes, size, wire_.bytes);
    return;
  }
  std::string text;
  terminal_->Output(bytes, size, text);
  if (!text.empty()) codec_->Encode(text.data(), text.size(), wire_.bytes);
}

void LineBackend::ProgramToCaller(const char* bytes, size_t size) {
  if (onProgramOutput_) onProgramOutput_(bytes, size);
  if (connected_) ToCaller(bytes, size);
}

bool LineBackend::FromCaller(const std::string& data, std::string& to, bool forDoor) {
  std::string out;
  const bool typed = terminal_->Input(data, forDoor, Clock::now(), to, out);
  if (!out.empty()) codec_->Encode(out.data(), out.size(), wire_.bytes);
  return typed;
}

void LineBackend::AdvanceTerminal(std::string& to) {
  std::string out;
  terminal_->Advance(Clock::now(), to, out);
  if (!out.empty()) codec_->Encode(out.data(), out.size(), wire_.bytes);
}

void LineBackend::HangUp(const std::string& reason) { mailbox_.HangUp(reason); }

void LineBackend::SetDtr(bool on) { mailbox_.SetDtr(on); }

void LineBackend::SetRts(bool on) { mailbox_.SetRts(on); }

void LineBackend::HandOver(int fd, std::function<void()> onHangUp) {
  mailbox_.HandOver(fd, std::move(onHangUp));
}

void LineBackend::TakeBack() { mailbox_.TakeBack(); }

void LineBackend::Close() {
  if (closed_) return;
  closed_ = true;
  // Open may fail after the backend was made and before its thread ran (no thread to be had):
  // the UART is let go of all the same, and the endpoint given back.
  if (thread_.joinable()) {
    mailbox_.Stop();
    thread_.join();
  }
  // The visit is over with DTR still up (or the line already hung up): whoever else holds the
  // connection keeps it.
  ReleaseEndpoint(endpoint_, false);
  carrier_ = false;
  uart_.Attach(nullptr);
  uart_.SetCarrier(false);
  uart_.SetCts(false);
  uart_.SetDsr(false);
}

// The descriptors one pass of the line's thread waits on, and where each one sits.
struct LineBackend::PollSet {
  std::vector<pollfd> fds;
  int wake = -1, lineIn = -1, lineOut = -1, childIn = -1, childOut = -1, lineWatch = -1;
  int Add(int fd, short events) {
    fds.push_back({fd, events, 0});
    return static_cast<int>(fds.size()) - 1;
  }
  short Events(int at) const { return at < 0 ? 0 : fds[at].revents; }
};

// What the caller sent before the door took the call is in the UART before the program starts,
// however late the line's thread is scheduled: the program's first flush then finds it there,
// as it would find what a modem had already passed on.
void LineBackend::TakeWhatWaits() {
  PollSet set;
  set.lineIn = set.Add(endpoint_.readFd, POLLIN);
  if (poll(set.fds.data(), set.fds.size(), 0) <= 0) return;
  OnReadable(set);
  DeliverToUart();
}

// Each pass takes what the writers left and acts on it, moves the caller's bytes on to the UART,
// then sleeps on the descriptors until one is ready or something falls due.
void LineBackend::Run() {
  idle_.Restart(Clock::now());
  while (true) {
    LineRequests requests = mailbox_.Take();
    TakeOutput();
    if (connected_) AdvanceTerminal(CallerBytesTo().bytes);
    ApplyModemOutputs(requests);
    if (requests.hangUp) HangUpByDoor(*requests.hangUp);
    ApplyHandOver(requests);
    if (requests.stop) {
      if (connected_) codec_->Goodbye(wire_.bytes);
      Drain(Clock::now() + kDrainLimit);
      break;
    }
    DeliverToUart();
    CheckCallerGone();
    CheckIdleLimit();
    UpdateCts();

    const auto now = Clock::now();
    const bool writeNow = pacer_.WriteNow(now, wire_.size());
    PollSet set = Watch(writeNow);
    if (modem_.Present() && modem_.PollDue(now)) PollModemLines();
    const int timeout = Timeout(now, writeNow);
    if (poll(set.fds.data(), set.fds.size(), timeout) < 0) continue;  // EINTR: look again
    OnReadable(set);
    OnWritable(set);
    if (lineEnded_ && child_.HandedOver()) LoseCarrier("the caller hung up", true);
  }
  mailbox_.ThreadEnded();
}

void LineBackend::TakeOutput() {
  ProgramOutput out = mailbox_.TakeOutput();
  if (out.burstStart && connected_) pacer_.BurstStarted();
  if (out.bytes.empty() || !connected_) return;
  if (wire_.size() >= kOutputCap) {
    if (!capWarned_ && log_ != nullptr) {
      log_->Note(name_ + ": the caller reads no output; dropping it");
    }
    capWarned_ = true;
    return;
  }
  ToCaller(out.bytes.data(), out.bytes.size());
}

void LineBackend::ApplyModemOutputs(const LineRequests& requests) {
  dtr_ = requests.dtr;
  rts_ = requests.rts;
  if (requests.rtsChanged && connected_) modem_.SetRts(rts_);
  if (!requests.dtrChanged) return;
  if (modem_.Present()) {
    if (!dtr_) Drain(Clock::now() + kDrainLimit);
    if (connected_) modem_.SetDtr(dtr_);
  } else if (!dtr_ && connected_) {
    // The farewell was sent before DTR fell: it reaches the caller before the hang-up.
    codec_->Goodbye(wire_.bytes);
    Drain(Clock::now() + kDrainLimit);
    LoseCarrier("hung up (DTR lowered)", false);
  }
}

void LineBackend::ApplyHandOver(LineRequests& requests) {
  if (requests.takeBack) {
    child_.TakeBack([this](const char* bytes, size_t size) { ProgramToCaller(bytes, size); });
    handedOver_ = false;
    idle_.Restart(Clock::now());
  }
  if (requests.handOver) {
    handedOver_ = true;
    child_.HandOver(requests.handFd, std::move(requests.onHangUp), connected_);
  }
  if (requests.handOver || requests.takeBack) mailbox_.Answer();
}

// The caller's bytes to the UART, in order, none dropped.
// What one read brought goes over as one burst, so a key text is what the caller sent.
void LineBackend::DeliverToUart() {
  stuck_ = false;
  if (!rts_ || mailbox_.CallerHeld()) return;
  auto budgetEnd = Clock::now() + kDeliverBudget;
  while (!incoming_.empty() && Clock::now() < budgetEnd) {
    const size_t taken = DeliverBurst(incoming_.data(), incoming_.size());
    if (taken == 0) {
      stuck_ = true;
      break;
    }
    incoming_.Consume(taken);
    rts_ = mailbox_.Rts();  // the driver's handler may have just held the caller back
    if (!rts_ || mailbox_.CallerHeld()) break;
  }
}

// A caller who hung up is gone once what they sent is delivered (or can no longer be).
void LineBackend::CheckCallerGone() {
  if (lineEnded_ && (incoming_.empty() || !rts_ || Clock::now() >= endedAt_ + kHangUpDelivery)) {
    LoseCarrier("the caller hung up", true);
  }
}

// A caller who types nothing for the line's idle limit is hung up (not while a launched program
// has the line: it keeps its own watch).
void LineBackend::CheckIdleLimit() {
  if (connected_ && !child_.HandedOver() && idle_.Passed(Clock::now())) {
    HangUpByDoor(idle_.Reason());
  }
}

// CTS: room in our outgoing queue (and on a device, its real CTS too).
void LineBackend::UpdateCts() {
  size_t queued = wire_.size();
  bool cts =
      connected_ && realCts_ && (ctsShown_ ? queued < kOutputHighWater : queued < kOutputLowWater);
  if (cts != ctsShown_) {
    ctsShown_ = cts;
    uart_.SetCts(cts);
  }
}

// The wake-up, the caller's side of the line and a launched program's side.
LineBackend::PollSet LineBackend::Watch(bool writeNow) {
  PollSet set;
  set.wake = set.Add(mailbox_.WakeFd(), POLLIN);
  if (connected_ && !lineEnded_) {
    // A caller who does not read what we send is not read either: the replies to what they
    // send would only pile up.
    bool room = child_.HandedOver() ? child_.HasRoom()
                                    : rts_ && incoming_.empty() && terminal_->InputRoom() > 0;
    if (room && wire_.size() < kOutputHighWater) {
      set.lineIn = set.Add(endpoint_.readFd, POLLIN | POLLRDHUP);
    } else {
      // Not reading now, but a hang-up must still be seen.
      set.lineWatch = set.Add(endpoint_.readFd, POLLRDHUP);
    }
  }
  if (connected_ && writeNow) set.lineOut = set.Add(endpoint_.writeFd, POLLOUT);
  if (child_.WantsRead(wire_.size() < kOutputHighWater)) set.childIn = set.Add(child_.Fd(), POLLIN);
  if (child_.WantsWrite()) set.childOut = set.Add(child_.Fd(), POLLOUT);
  return set;
}

// A device's DCD and CTS raise no event of their own: they are read every so often.
void LineBackend::PollModemLines() {
  ModemLines::Inputs in;
  if (!connected_ || !modem_.Read(in)) return;
  realCts_ = in.cts;
  if (in.dcd != carrier_) {
    carrier_ = in.dcd;
    uart_.SetCarrier(in.dcd);
    if (wake_ != nullptr) wake_->Signal();
    if (!in.dcd && log_ != nullptr) log_->CarrierLost(name_ + " (" + description_ + ", DCD)");
  }
  // The driver may have reprogrammed the divisor latch; the device follows.
  modem_.FollowRate(uart_.Rate());
}

// How long poll() may sleep: until the write window closes, a burst retry, the caller's
// terminal, the end of a hung-up caller's delivery, the idle limit or the next modem poll.
int LineBackend::Timeout(Clock::time_point now, bool writeNow) {
  Earliest wake(now);
  bool windowOpen = pacer_.WindowOpen(now);
  if (windowOpen) wake.Consider(pacer_.WindowEnd());
  if (!wire_.empty() && !writeNow) wake.Consider(pacer_.WindowEnd());
  if (!incoming_.empty() && rts_ && !mailbox_.CallerHeld()) {
    wake.Consider(now + (stuck_ ? kStuckRetry : Clock::duration{}));
  }
  if (connected_ && terminal_->NextDeadline() != Clock::time_point::max()) {
    wake.Consider(terminal_->NextDeadline());
  }
  if (lineEnded_ && connected_) wake.Consider(endedAt_ + kHangUpDelivery);
  if (connected_ && !child_.HandedOver() && idle_.Set()) wake.Consider(idle_.Deadline());
  if (modem_.Present() && connected_) wake.Consider(modem_.NextPoll());
  return mailbox_.MaySleep(windowOpen) ? wake.Timeout() : 0;
}

void LineBackend::OnReadable(const PollSet& set) {
  if (set.Events(set.wake) & POLLIN) mailbox_.Woken();
  if (set.Events(set.lineIn) != 0) {
    char buffer[kReadChunk];
    // What the codec makes of a read is no longer than the read (but for an IAC left from the
    // read before): this bounds what the terminal holds while it decides.
    ssize_t n = read(endpoint_.readFd, buffer, std::min(sizeof buffer, terminal_->InputRoom()));
    if (n > 0) {
      Received(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      lineEnded_ = true;
      endedAt_ = Clock::now();
    }
  }
  if ((set.Events(set.lineWatch) & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    lineEnded_ = true;
    endedAt_ = Clock::now();
  }
}

void LineBackend::Received(const char* bytes, size_t size) {
  std::string data, replies;
  codec_->Decode(bytes, size, data, replies);
  // Replies to negotiation count against the same cap as the program's output.
  if (wire_.size() < kOutputCap) wire_.bytes += replies;
  // Only keys keep the caller on: negotiation and the probe's answer are the line's own.
  if (FromCaller(data, CallerBytesTo().bytes, !child_.HandedOver())) {
    idle_.Restart(Clock::now());
  }
  if (codec_->CallerLeft() && !lineEnded_) {
    // The caller closed (or broke the protocol): what answers it goes out now, as far as the
    // socket takes it; then it is a hang-up like any other.
    WriteSome(endpoint_.writeFd, wire_);
    lineEnded_ = true;
    endedAt_ = Clock::now();
  }
}

void LineBackend::OnWritable(const PollSet& set) {
  if (set.Events(set.lineOut) != 0 && connected_) {
    if (!WriteSome(endpoint_.writeFd, wire_)) {
      LoseCarrier("the caller went away", true);
    } else {
      pacer_.Wrote(Clock::now());
    }
  }
  if (set.Events(set.childIn) != 0) {
    child_.OnReadable([this](const char* bytes, size_t size) { ProgramToCaller(bytes, size); });
  }
  if (set.Events(set.childOut) != 0) child_.OnWritable();
}

// Sends what is queued, waiting for the descriptor up to the deadline.
void LineBackend::Drain(Clock::time_point deadline) {
  while (connected_) {
    TakeOutput();
    if (wire_.empty()) return;
    if (!WriteSome(endpoint_.writeFd, wire_)) {
      LoseCarrier("the caller went away", true);
      return;
    }
    if (wire_.empty()) continue;
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    pollfd out{endpoint_.writeFd, POLLOUT, 0};
    poll(&out, 1, Millis(left));
  }
}

void LineBackend::LoseCarrier(const char* how, bool logAsLoss) {
  if (!connected_) return;
  connected_ = false;
  ReleaseEndpoint(endpoint_, true);
  wire_.Clear();
  incoming_.Clear();
  child_.DropInput();
  carrier_ = false;
  uart_.SetCarrier(false);
  if (wake_ != nullptr) wake_->Signal();
  if (log_ != nullptr) {
    if (logAsLoss) {
      log_->CarrierLost(name_ + " (" + description_ + ", " + how + ")");
    } else {
      log_->Note(name_ + " " + how + " (" + description_ + ")");
    }
  }
  child_.CallerHungUp();
}

// The door ends the call itself: DTR falls on a device, the connection goes elsewhere.
void LineBackend::HangUpByDoor(const std::string& reason) {
  if (!connected_) return;
  modem_.SetDtr(false);
  // Where the protocol says goodbye, it is said, as far as the socket takes it now.
  std::string goodbye;
  codec_->Goodbye(goodbye);
  if (!goodbye.empty()) {
    wire_.bytes += goodbye;
    WriteSome(endpoint_.writeFd, wire_);
  }
  LoseCarrier(reason.c_str(), true);
}

}  // namespace brenvix
