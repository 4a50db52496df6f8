#pragma once
// Helpers for driving a line from both ends: a loopback client socket and the UART's registers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hw/ns8250.h"
#include "line/line_backend.h"
#include "pc/uart8250.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"

namespace brenvix::testing {

// A bulk transfer may go as slowly as a loaded machine makes it; it only fails once it has made no
// progress for kPatience, or after this much time in all.
inline constexpr auto kBulkLimit = std::chrono::seconds(90);

// Counts down patience while no byte moves: each byte that comes restarts it.
class Progress {
 public:
  Progress() : start_(std::chrono::steady_clock::now()), last_(start_) {}
  void Moved() { last_ = std::chrono::steady_clock::now(); }
  bool Stalled() const {
    const auto now = std::chrono::steady_clock::now();
    return now - last_ > kPatience || now - start_ > kBulkLimit;
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// Opens a listen line on an ephemeral loopback port and connects a client to it.
struct ListenPair {
  std::unique_ptr<LineBackend> line;
  int client = -1;
  ~ListenPair() {
    if (line) line->Close();
    if (client >= 0) close(client);
  }
};

inline void OpenListenPair(ListenPair& pair, Uart8250& uart, bool telnet, WakeUp* wake = nullptr,
                           EventLog* log = nullptr) {
  LineSpec spec;
  spec.kind = LineKind::kListen;
  spec.host = "127.0.0.1";
  spec.port = 0;
  spec.telnet = telnet;
  std::promise<uint16_t> bound;
  LineOpenOptions options;
  options.log = log;
  options.onListening = [&](uint16_t port) { bound.set_value(port); };
  auto opening =
      std::async(std::launch::async, [&] { return LineBackend::Open(spec, uart, wake, options); });
  pair.client = ConnectLoopback(bound.get_future().get());
  pair.line = opening.get();
}

// Reads from the descriptor until `count` bytes came or the descriptor ended or the bytes stopped
// coming.
inline std::string ReadBytes(int fd, size_t count) {
  std::string got;
  Progress progress;
  while (got.size() < count && !progress.Stalled()) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    progress.Moved();
  }
  return got;
}

// True when the descriptor reaches its end within patience.
inline bool SeesEnd(int fd) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

inline void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Takes received bytes out of RBR as a driver would, until `count` came or the bytes stopped
// coming.
inline std::string ReadUart(Uart8250& uart, size_t count) {
  std::string got;
  Progress progress;
  while (got.size() < count && !progress.Stalled()) {
    if (uart.Read(ns8250::kLsr) & ns8250::kLsrDataReady) {
      got.push_back(static_cast<char>(uart.Read(ns8250::kData)));
      progress.Moved();
    } else {
      std::this_thread::yield();
    }
  }
  return got;
}

// As ReadUart, but sleeps until the UART interrupts instead of spinning on LSR, so that on a busy
// machine the line thread gets the processor to hand over the next byte.
inline std::string ReadUartOnInterrupt(Uart8250& uart, size_t count) {
  // The UART calls a copy of the callback outside its locks, so a call may still be on its way
  // after the callback is disconnected: what it touches is kept alive by the copy.
  struct Signal {
    std::mutex mutex;
    std::condition_variable raised;
  };
  auto signal = std::make_shared<Signal>();
  uart.ConnectInterrupt([signal](bool level) {
    if (!level) return;
    { std::lock_guard lock(signal->mutex); }
    signal->raised.notify_all();
  });
  uart.Write(ns8250::kIer, ns8250::kIerReceivedData);
  std::string got;
  Progress progress;
  while (got.size() < count && !progress.Stalled()) {
    const uint64_t edges = uart.Output().risingEdges;
    if (uart.Read(ns8250::kLsr) & ns8250::kLsrDataReady) {
      got.push_back(static_cast<char>(uart.Read(ns8250::kData)));
      progress.Moved();
    } else {
      std::unique_lock lock(signal->mutex);
      signal->raised.wait_for(lock, std::chrono::milliseconds(1),
                              [&] { return uart.Output().risingEdges != edges; });
    }
  }
  uart.Write(ns8250::kIer, 0);
  uart.ConnectInterrupt(nullptr);
  return got;
}

inline void WriteUart(Uart8250& uart, const std::string& bytes) {
  for (char c : bytes) {
    while (!(uart.Read(ns8250::kLsr) & ns8250::kLsrThrEmpty)) std::this_thread::yield();
    uart.Write(ns8250::kData, static_cast<uint8_t>(c));
  }
}

}  // namespace brenvix::testing
