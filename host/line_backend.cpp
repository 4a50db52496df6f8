#include "host/line_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <vector>

#include "host/door32_line.h"
#include "host/event_log.h"
#include "hw/ascii.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

using Clock = std::chrono::steady_clock;

// Output is gathered for this long after a write before the next one, so that a paced UART
// does not cost one system call per byte; a byte after a quiet spell goes out at once.
constexpr auto kWriteInterval = std::chrono::milliseconds(4);
// The quiet spell is measured between the program's bytes, in character times: an echo that
// follows the caller's key soon after the last screen is the start of a burst of its own and
// must not wait for the window that the screen opened.
constexpr int kQuietCharacters = 3;
constexpr int64_t kBitsPerCharacter = 10;
constexpr size_t kWriteBatch = 4096;
// How long one hand-over of a byte to the UART may wait for RBR to be read before the thread
// goes back to its other work (the byte is kept and offered again).
constexpr auto kReceiveTry = std::chrono::milliseconds(2);
constexpr auto kStuckRetry = std::chrono::milliseconds(20);
constexpr auto kDeliverBudget = std::chrono::milliseconds(5);
constexpr auto kModemPoll = std::chrono::milliseconds(200);
// What is still queued when the line closes gets this long to reach the caller.
constexpr auto kDrainLimit = std::chrono::seconds(2);
// A caller that has not read this much output has gone; more would only grow the queue.
constexpr size_t kOutputCap = 1 << 20;
constexpr size_t kChildInputCap = 1 << 16;
constexpr size_t kReadChunk = 4096;
using ascii::kXoff;
using ascii::kXon;
// After the caller hangs up, what was read still goes to the UART for this long at most: a
// driver that no longer takes bytes (waiting for an XON that will never come) must not keep the
// carrier up.
constexpr auto kHangUpDelivery = std::chrono::milliseconds(500);

int Millis(Clock::duration d) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<int>(ms);
}

// A byte queue that is consumed from the front.
struct Queue {
  std::string bytes;
  size_t start = 0;
  size_t size() const { return bytes.size() - start; }
  bool empty() const { return size() == 0; }
  const char* data() const { return bytes.data() + start; }
  void Consume(size_t n) {
    start += n;
    if (start == bytes.size()) {
      bytes.clear();
      start = 0;
    }
  }
  void Clear() {
    bytes.clear();
    start = 0;
  }
};

}  // namespace

struct LineBackend::Shared {
  std::mutex mutex;
  std::condition_variable done;
  int eventFd = -1;
  bool wakePending = false;
  bool windowOpen = false;  // the thread comes back on its own within kWriteInterval
  std::string outRaw;
  Clock::time_point lastTransmit{};
  bool burstStart = false;  // outRaw begins after a quiet spell: write it without waiting
  bool dtr = true, rts = true;
  bool dtrChanged = false, rtsChanged = false;
  bool stop = false;
  bool hangUp = false;
  std::string hangUpReason;
  bool threadEnded = false;
  // Hand-over requests, answered in order.
  bool handOver = false, takeBack = false;
  int handFd = -1;
  std::function<void()> onHangUp;
  uint64_t requested = 0, answered = 0;
  bool bursting = false;    // the line's thread is handing a burst to the UART
  bool callerHeld = false;  // the driver's handler sent XOFF: the caller would stop sending
};

struct LineBackend::Pump {
  Queue wire;      // encoded bytes for the caller
  Queue incoming;  // the caller's bytes for the UART
  Queue toChild;   // the caller's bytes for a launched program
  bool connected = true;
  bool lineEnded = false;  // EOF seen; carrier drops once what was read is delivered
  Clock::time_point endedAt{};
  Clock::duration idleLimit{};  // zero: none
  Clock::time_point lastCallerByte{};
  std::string idleReason;
  bool dtr = true, rts = true;
  bool handedOver = false;
  int childFd = -1;
  bool childEnded = false;
  std::function<void()> onHangUp;
  bool ctsShown = true;
  bool burstStart = false;
  bool realCts = true;
  bool stuck = false;
  bool capWarned = false;
  uint32_t ttyRate = 0;
  Clock::time_point lastWrite{};
  Clock::time_point nextModemPoll{};
};

std::unique_ptr<LineBackend> LineBackend::Open(const LineSpec& spec, Uart8250& uart, WakeUp* wake,
                                               const LineOpenOptions& options) {
  // A caller who vanishes must show up as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  LineEndpoint endpoint;
  switch (spec.kind) {
    case LineKind::kNone:
      return nullptr;
    case LineKind::kStdio:
      endpoint = OpenFdEndpoint(options.stdinFd, options.stdoutFd, "the standard streams");
      break;
    case LineKind::kFd:
      endpoint = OpenFdEndpoint(spec.fd, spec.fd, "descriptor " + std::to_string(spec.fd));
      break;
    case LineKind::kListen:
      endpoint = OpenListenEndpoint(spec, options.onListening);
      break;
    case LineKind::kConnect:
      endpoint = OpenConnectEndpoint(spec);
      break;
    case LineKind::kTty:
      endpoint = OpenTtyEndpoint(spec);
      break;
    case LineKind::kDoor32: {
      LineSpec resolved;
      try {
        resolved = ResolveDoor32Line(spec);
      } catch (const RunError& e) {
        throw RunError(spec.text + ": " + e.what());
      }
      return Open(resolved, uart, wake, options);
    }
  }
  if (spec.kind == LineKind::kTty && !endpoint.modemLines && options.log != nullptr) {
    options.log->Note(options.name + ": " + spec.device +
                      " has no modem-control lines; carrier is taken as present");
  }
  try {
    auto codec = spec.telnet ? MakeTelnetCodec() : MakeRawCodec();
    auto backend =
        std::make_unique<LineBackend>(std::move(endpoint), std::move(codec), uart, wake, options);
    if (spec.kind == LineKind::kTty) backend->pump_->ttyRate = spec.baud;
    LineBackend* raw = backend.get();
    raw->terminal_ = std::make_unique<CallerTerminal>(
        spec.charset, spec.delAsBackspace, *raw->codec_, [raw](std::string_view text) {
          if (raw->log_ != nullptr) raw->log_->Note(raw->name_ + ": " + std::string(text));
        });
    if (spec.idleMinutes > 0) {
      raw->pump_->idleLimit = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::ratio<60>>(spec.idleMinutes));
      std::ostringstream minutes;
      minutes << spec.idleMinutes;
      raw->pump_->idleReason =
          "no byte from the caller for " + minutes.str() + " minutes; hung up";
    }
    raw->terminal_->Start(Clock::now(), raw->pump_->wire.bytes);
    backend->thread_ = std::thread([raw = backend.get()] { raw->Run(); });
    return backend;
  } catch (...) {
    ReleaseEndpoint(endpoint, false);
    throw;
  }
}

LineBackend::LineBackend(LineEndpoint endpoint, std::unique_ptr<LineCodec> codec, Uart8250& uart,
                         WakeUp* wake, const LineOpenOptions& options)
    : uart_(uart),
      wake_(wake),
      log_(options.log),
      name_(options.name),
      description_(endpoint.description),
      shared_(std::make_unique<Shared>()),
      endpoint_(std::move(endpoint)),
      codec_(std::move(codec)),
      terminal_(std::make_unique<CallerTerminal>(LineCharset::kCp437, false, *codec_)),
      pump_(std::make_unique<Pump>()) {
  shared_->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->eventFd < 0) {
    throw RunError(std::string("cannot set up the line: ") + std::strerror(errno));
  }
  // Modem outputs follow what the driver writes from now on; their power-on state is not a
  // hang-up.
  pump_->dtr = shared_->dtr = true;
  pump_->rts = shared_->rts = uart_.Rts();
  pump_->wire.bytes = codec_->Greeting();
  uart_.SetDsr(true);
  uart_.SetCts(true);
  uart_.SetCarrier(true);
  uart_.Attach(this);
  if (wake_ != nullptr) wake_->Signal();
}

LineBackend::~LineBackend() {
  Close();
  if (shared_->eventFd >= 0) close(shared_->eventFd);
}

void LineBackend::Poke() {
  // Called with shared_->mutex held.
  if (shared_->wakePending) return;
  shared_->wakePending = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(shared_->eventFd, &one, sizeof one);
}

void LineBackend::Transmit(uint8_t byte) {
  const auto now = Clock::now();
  const auto quiet = std::chrono::nanoseconds(kQuietCharacters * kBitsPerCharacter * 1'000'000'000 /
                                              std::max<int64_t>(uart_.Rate(), 1));
  std::lock_guard lock(shared_->mutex);
  const bool afterQuiet = now - shared_->lastTransmit > quiet;
  shared_->lastTransmit = now;
  NoteFlowByte(byte);
  shared_->outRaw.push_back(static_cast<char>(byte));
  if (afterQuiet) shared_->burstStart = true;
  if (!shared_->windowOpen || afterQuiet || shared_->outRaw.size() >= kOutputHighWater) Poke();
}

// Called with shared_->mutex held. An XOFF written while a burst is delivered can only come from
// the driver's handler (the main flow waits for the burst to end): a caller who honours it would
// send nothing more, so the rest of the burst waits for the XON.
void LineBackend::NoteFlowByte(uint8_t byte) {
  if (byte == kXoff && shared_->bursting) shared_->callerHeld = true;
  if (byte == kXon && shared_->callerHeld) {
    shared_->callerHeld = false;
    Poke();
  }
}

bool LineBackend::CallerHeld() {
  std::lock_guard lock(shared_->mutex);
  return shared_->callerHeld;
}

size_t LineBackend::DeliverBurst(const char* bytes, size_t size) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->bursting = true;
  }
  const size_t taken =
      uart_.ReceiveBurst(reinterpret_cast<const uint8_t*>(bytes), size, kReceiveTry, [this] {
        std::lock_guard lock(shared_->mutex);
        return shared_->rts && !shared_->callerHeld;
      });
  std::lock_guard lock(shared_->mutex);
  shared_->bursting = false;
  return taken;
}

void LineBackend::ToCaller(const char* bytes, size_t size) {
  if (terminal_->PassesOutput()) {
    codec_->Encode(bytes, size, pump_->wire.bytes);
    return;
  }
  std::string text;
  terminal_->Output(bytes, size, text);
  if (!text.empty()) codec_->Encode(text.data(), text.size(), pump_->wire.bytes);
}

void LineBackend::FromCaller(const std::string& data, std::string& to, bool forDoor) {
  std::string out;
  terminal_->Input(data, forDoor, Clock::now(), to, out);
  if (!out.empty()) codec_->Encode(out.data(), out.size(), pump_->wire.bytes);
}

void LineBackend::AdvanceTerminal(std::string& to) {
  std::string out;
  terminal_->Advance(Clock::now(), to, out);
  if (!out.empty()) codec_->Encode(out.data(), out.size(), pump_->wire.bytes);
}

void LineBackend::HangUp(const std::string& reason) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->hangUp) return;
  shared_->hangUp = true;
  shared_->hangUpReason = reason;
  Poke();
}

void LineBackend::SetDtr(bool on) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->dtr == on) return;
  shared_->dtr = on;
  shared_->dtrChanged = true;
  Poke();
}

void LineBackend::SetRts(bool on) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->rts == on) return;
  shared_->rts = on;
  shared_->rtsChanged = true;
  Poke();
}

void LineBackend::HandOver(int fd, std::function<void()> onHangUp) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->threadEnded) return;
  shared_->handOver = true;
  shared_->handFd = fd;
  shared_->onHangUp = std::move(onHangUp);
  uint64_t ticket = ++shared_->requested;
  Poke();
  shared_->done.wait(lock, [&] { return shared_->answered >= ticket || shared_->threadEnded; });
}

void LineBackend::TakeBack() {
  std::unique_lock lock(shared_->mutex);
  if (shared_->threadEnded) return;
  shared_->takeBack = true;
  uint64_t ticket = ++shared_->requested;
  Poke();
  shared_->done.wait(lock, [&] { return shared_->answered >= ticket || shared_->threadEnded; });
}

void LineBackend::Close() {
  {
    std::lock_guard lock(shared_->mutex);
    if (!thread_.joinable()) return;
    shared_->stop = true;
    Poke();
  }
  thread_.join();
  // The visit is over with DTR still up (or the line already hung up): whoever else holds the
  // connection keeps it.
  ReleaseEndpoint(endpoint_, false);
  carrier_ = false;
  uart_.Attach(nullptr);
  uart_.SetCarrier(false);
  uart_.SetCts(false);
  uart_.SetDsr(false);
}

namespace {

// Writes as much of the queue as the descriptor takes now; false when the caller is gone.
bool WriteSome(int fd, Queue& queue) {
  while (!queue.empty()) {
    ssize_t n = write(fd, queue.data(), queue.size());
    if (n > 0) {
      queue.Consume(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return true;
}

}  // namespace

void LineBackend::Run() {
  Pump& p = *pump_;
  Shared& s = *shared_;
  p.lastCallerByte = Clock::now();

  auto loseCarrier = [&](const char* how, bool logAsLoss) {
    if (!p.connected) return;
    p.connected = false;
    ReleaseEndpoint(endpoint_, true);
    p.wire.Clear();
    p.incoming.Clear();
    p.toChild.Clear();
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
    if (p.handedOver && p.onHangUp) p.onHangUp();
  };

  // The door ends the call itself: DTR falls on a device, the connection goes elsewhere.
  auto hangUpByDoor = [&](const std::string& reason) {
    if (!p.connected) return;
    if (endpoint_.modemLines) {
      int bit = TIOCM_DTR;
      ioctl(endpoint_.readFd, TIOCMBIC, &bit);
    }
    loseCarrier(reason.c_str(), true);
  };

  auto takeOutput = [&] {
    std::string raw;
    {
      std::lock_guard lock(s.mutex);
      raw.swap(s.outRaw);
      if (s.burstStart && p.connected) p.burstStart = true;
      s.burstStart = false;
    }
    if (raw.empty() || !p.connected) return;
    if (p.wire.size() >= kOutputCap) {
      if (!p.capWarned && log_ != nullptr) {
        log_->Note(name_ + ": the caller reads no output; dropping it");
      }
      p.capWarned = true;
      return;
    }
    ToCaller(raw.data(), raw.size());
  };

  // Sends what is queued, waiting for the descriptor up to the deadline.
  auto drain = [&](Clock::time_point deadline) {
    while (p.connected) {
      takeOutput();
      if (p.wire.empty()) return;
      if (!WriteSome(endpoint_.writeFd, p.wire)) {
        loseCarrier("the caller went away", true);
        return;
      }
      if (p.wire.empty()) continue;
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return;
      pollfd out{endpoint_.writeFd, POLLOUT, 0};
      poll(&out, 1, Millis(left));
    }
  };

  auto setModemLine = [&](int bit, bool on) {
    if (!endpoint_.modemLines || !p.connected) return;
    ioctl(endpoint_.readFd, on ? TIOCMBIS : TIOCMBIC, &bit);
  };

  auto pollModemLines = [&] {
    if (!endpoint_.modemLines || !p.connected) return;
    int lines = 0;
    if (ioctl(endpoint_.readFd, TIOCMGET, &lines) != 0) return;
    bool dcd = (lines & TIOCM_CAR) != 0;
    p.realCts = (lines & TIOCM_CTS) != 0;
    if (dcd != carrier_) {
      carrier_ = dcd;
      uart_.SetCarrier(dcd);
      if (wake_ != nullptr) wake_->Signal();
      if (!dcd && log_ != nullptr) log_->CarrierLost(name_ + " (" + description_ + ", DCD)");
    }
    // The driver may have reprogrammed the divisor latch; the device follows.
    uint32_t rate = uart_.Rate();
    unsigned speed = 0;
    if (rate != p.ttyRate && TtySpeedFor(rate, speed)) {
      termios settings{};
      if (tcgetattr(endpoint_.readFd, &settings) == 0) {
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
        tcsetattr(endpoint_.readFd, TCSADRAIN, &settings);
      }
      p.ttyRate = rate;
    }
  };

  while (true) {
    // What the other threads left for us.
    bool stop = false, dtrChanged = false, rtsChanged = false, hangUp = false;
    std::string hangUpReason;
    bool handOver = false, takeBack = false;
    int handFd = -1;
    std::function<void()> onHangUp;
    {
      std::lock_guard lock(s.mutex);
      stop = s.stop;
      hangUp = s.hangUp;
      if (hangUp) hangUpReason = std::move(s.hangUpReason);
      s.hangUp = false;
      dtrChanged = s.dtrChanged;
      rtsChanged = s.rtsChanged;
      s.dtrChanged = s.rtsChanged = false;
      p.dtr = s.dtr;
      p.rts = s.rts;
      handOver = s.handOver;
      takeBack = s.takeBack;
      handFd = s.handFd;
      onHangUp = std::move(s.onHangUp);
      s.handOver = s.takeBack = false;
    }
    takeOutput();
    if (p.connected) AdvanceTerminal((p.handedOver ? p.toChild : p.incoming).bytes);

    if (rtsChanged) setModemLine(TIOCM_RTS, p.rts);
    if (dtrChanged) {
      if (endpoint_.modemLines) {
        if (!p.dtr) drain(Clock::now() + kDrainLimit);
        setModemLine(TIOCM_DTR, p.dtr);
      } else if (!p.dtr && p.connected) {
        // The farewell was sent before DTR fell: it reaches the caller before the hang-up.
        drain(Clock::now() + kDrainLimit);
        loseCarrier("hung up (DTR lowered)", false);
      }
    }
    if (hangUp) hangUpByDoor(hangUpReason);
    if (takeBack) {
      // What the program wrote before it ended still goes to the caller.
      char buffer[kReadChunk];
      while (p.childFd >= 0 && !p.childEnded) {
        ssize_t n = read(p.childFd, buffer, sizeof buffer);
        if (n > 0) {
          if (p.connected) ToCaller(buffer, static_cast<size_t>(n));
        } else if (!(n < 0 && errno == EINTR)) {
          break;
        }
      }
      p.handedOver = false;
      handedOver_ = false;
      p.childFd = -1;
      p.childEnded = false;
      p.onHangUp = nullptr;
      p.toChild.Clear();
      p.lastCallerByte = Clock::now();
    }
    if (handOver) {
      p.handedOver = true;
      handedOver_ = true;
      p.childFd = handFd;
      p.childEnded = false;
      p.onHangUp = std::move(onHangUp);
      if (!p.connected && p.onHangUp) p.onHangUp();
    }
    if (handOver || takeBack) {
      {
        std::lock_guard lock(s.mutex);
        s.answered = s.requested;
      }
      s.done.notify_all();
    }
    if (stop) {
      drain(Clock::now() + kDrainLimit);
      break;
    }

    // The caller's bytes to the UART, in order, none dropped.
    // What one read brought goes over as one burst, so a key text is what the caller sent.
    p.stuck = false;
    if (p.rts && !CallerHeld()) {
      auto budgetEnd = Clock::now() + kDeliverBudget;
      while (!p.incoming.empty() && Clock::now() < budgetEnd) {
        const size_t taken = DeliverBurst(p.incoming.data(), p.incoming.size());
        if (taken == 0) {
          p.stuck = true;
          break;
        }
        p.incoming.Consume(taken);
        {
          std::lock_guard lock(s.mutex);
          p.rts = s.rts;  // the driver's handler may have just held the caller back
        }
        if (!p.rts || CallerHeld()) break;
      }
    }
    if (p.lineEnded &&
        (p.incoming.empty() || !p.rts || Clock::now() >= p.endedAt + kHangUpDelivery)) {
      loseCarrier("the caller hung up", true);
    }
    // A caller who sends nothing for the line's idle limit is hung up (not while a launched
    // program has the line: it keeps its own watch).
    if (p.connected && !p.handedOver && p.idleLimit > Clock::duration::zero() &&
        Clock::now() >= p.lastCallerByte + p.idleLimit) {
      hangUpByDoor(p.idleReason);
    }

    // CTS: room in our outgoing queue (and on a device, its real CTS too).
    size_t queued = p.wire.size();
    bool cts = p.connected && p.realCts &&
               (p.ctsShown ? queued < kOutputHighWater : queued < kOutputLowWater);
    if (cts != p.ctsShown) {
      p.ctsShown = cts;
      uart_.SetCts(cts);
    }

    // Wait for the next thing to do.
    auto now = Clock::now();
    auto writeAt = p.lastWrite + kWriteInterval;
    bool writeNow =
        !p.wire.empty() && (now >= writeAt || p.wire.size() >= kWriteBatch || p.burstStart);
    std::vector<pollfd> fds;
    fds.push_back({s.eventFd, POLLIN, 0});
    int lineIn = -1, lineOut = -1, childIn = -1, childOut = -1, lineWatch = -1;
    if (p.connected && !p.lineEnded) {
      // A caller who does not read what we send is not read either: the replies to what they
      // send would only pile up.
      bool room = p.handedOver ? p.toChild.size() < kChildInputCap : p.rts && p.incoming.empty();
      if (room && p.wire.size() < kOutputHighWater) {
        lineIn = static_cast<int>(fds.size());
        fds.push_back({endpoint_.readFd, POLLIN | POLLRDHUP, 0});
      } else {
        // Not reading now, but a hang-up must still be seen.
        lineWatch = static_cast<int>(fds.size());
        fds.push_back({endpoint_.readFd, POLLRDHUP, 0});
      }
    }
    if (p.connected && writeNow) {
      lineOut = static_cast<int>(fds.size());
      fds.push_back({endpoint_.writeFd, POLLOUT, 0});
    }
    if (p.handedOver && p.childFd >= 0 && !p.childEnded && p.wire.size() < kOutputHighWater) {
      childIn = static_cast<int>(fds.size());
      fds.push_back({p.childFd, POLLIN, 0});
    }
    if (p.handedOver && p.childFd >= 0 && !p.toChild.empty()) {
      childOut = static_cast<int>(fds.size());
      fds.push_back({p.childFd, POLLOUT, 0});
    }

    int timeout = -1;
    auto consider = [&](Clock::time_point at) {
      int ms = Millis(at - now);
      if (timeout < 0 || ms < timeout) timeout = ms;
    };
    bool windowOpen = now < writeAt;
    if (windowOpen) consider(writeAt);
    if (!p.wire.empty() && !writeNow) consider(writeAt);
    if (!p.incoming.empty() && p.rts && !CallerHeld()) {
      consider(now + (p.stuck ? kStuckRetry : Clock::duration{}));
    }
    if (p.connected && terminal_->NextDeadline() != Clock::time_point::max()) {
      consider(terminal_->NextDeadline());
    }
    if (p.lineEnded && p.connected) consider(p.endedAt + kHangUpDelivery);
    if (p.connected && !p.handedOver && p.idleLimit > Clock::duration::zero()) {
      consider(p.lastCallerByte + p.idleLimit);
    }
    if (endpoint_.modemLines && p.connected) {
      if (now >= p.nextModemPoll) {
        pollModemLines();
        p.nextModemPoll = now + kModemPoll;
      }
      consider(p.nextModemPoll);
    }
    {
      std::lock_guard lock(s.mutex);
      s.windowOpen = windowOpen;
      if (!s.outRaw.empty()) timeout = 0;
    }

    int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0) continue;  // EINTR: look again

    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = read(s.eventFd, &count, sizeof count);
      std::lock_guard lock(s.mutex);
      s.wakePending = false;
    }
    if (lineIn >= 0 && fds[lineIn].revents != 0) {
      char buffer[kReadChunk];
      ssize_t n = read(endpoint_.readFd, buffer, sizeof buffer);
      if (n > 0) {
        p.lastCallerByte = Clock::now();
        std::string data, replies;
        codec_->Decode(buffer, static_cast<size_t>(n), data, replies);
        // Replies to negotiation count against the same cap as the program's output.
        if (p.wire.size() < kOutputCap) p.wire.bytes += replies;
        FromCaller(data, (p.handedOver ? p.toChild : p.incoming).bytes, !p.handedOver);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        p.lineEnded = true;
        p.endedAt = Clock::now();
      }
    }
    if (lineWatch >= 0 && (fds[lineWatch].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      p.lineEnded = true;
      p.endedAt = Clock::now();
    }
    if (lineOut >= 0 && fds[lineOut].revents != 0 && p.connected) {
      if (!WriteSome(endpoint_.writeFd, p.wire)) {
        loseCarrier("the caller went away", true);
      } else {
        p.lastWrite = Clock::now();
        p.burstStart = false;
      }
    }
    if (childIn >= 0 && fds[childIn].revents != 0) {
      char buffer[kReadChunk];
      ssize_t n = read(p.childFd, buffer, sizeof buffer);
      if (n > 0) {
        if (p.connected) ToCaller(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        p.childEnded = true;  // a pty answers EIO once the program has closed its side
      }
    }
    if (childOut >= 0 && fds[childOut].revents != 0) {
      if (!WriteSome(p.childFd, p.toChild)) p.toChild.Clear();
    }
    if (p.lineEnded && p.handedOver) loseCarrier("the caller hung up", true);
  }

  std::lock_guard lock(s.mutex);
  s.threadEnded = true;
  s.done.notify_all();
}

}  // namespace brenvix
