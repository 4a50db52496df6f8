// The line's two flow-control contracts with the UART, at their exact marks: RTS low keeps the
// caller's bytes out of RBR until RTS rises; CTS falls once 8192 bytes wait for the caller and
// comes back only below 2048.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "hw/ns8250.h"
#include "line/line_backend.h"
#include "tests/line/line_test_support.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

bool DataReady(Uart8250& uart) { return uart.Read(ns8250::kLsr) & ns8250::kLsrDataReady; }
bool Cts(Uart8250& uart) { return uart.Read(ns8250::kMsr) & ns8250::kMsrCts; }

TEST(LineRts, LowKeepsRbrEmptyUntilItRises) {
  Uart8250 uart{38400};
  uart.SetPacing(false);
  ListenPair pair;
  OpenListenPair(pair, uart, false);
  WriteAll(pair.client, "a");
  ASSERT_EQ(ReadUart(uart, 1), "a");
  uart.Write(ns8250::kMcr, ns8250::kMcrDtr | ns8250::kMcrOut2);  // RTS off
  WriteAll(pair.client, "bcd");
  // Held means held for as long as RTS stays low: the window watched here is the behaviour.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  bool arrived = false;
  while (!arrived && std::chrono::steady_clock::now() < until) {
    arrived = DataReady(uart);
    std::this_thread::yield();
  }
  EXPECT_FALSE(arrived) << "a byte reached RBR while RTS was low";
  uart.Write(ns8250::kMcr, ns8250::kMcrDtr | ns8250::kMcrRts | ns8250::kMcrOut2);
  EXPECT_EQ(ReadUart(uart, 3), "bcd");
}

// A stdio line whose caller's side is a one-page pipe that the test fills and empties: what the
// program sends beyond the pipe waits in the line's queue, so the queue's length is known.
class QueuedLine {
 public:
  static constexpr size_t kPage = 4096;
  QueuedLine() {
    EXPECT_EQ(pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out_, O_CLOEXEC | O_NONBLOCK), 0);
    EXPECT_EQ(fcntl(out_[1], F_SETPIPE_SZ, static_cast<int>(kPage)), static_cast<int>(kPage));
    EXPECT_EQ(write(out_[1], std::string(kPage, 'p').data(), kPage), static_cast<ssize_t>(kPage));
    uart.SetPacing(false);
    LineOpenOptions options;
    options.stdinFd = in_[0];
    options.stdoutFd = out_[1];
    line_ = LineBackend::Open(ParseLineSpec("stdio"), uart, nullptr, options);
  }
  ~QueuedLine() {
    // What is still queued goes out at once, so the line closes without waiting on a full pipe.
    std::atomic<bool> closed{false};
    std::thread reader([&] {
      char buffer[kPage];
      while (!closed) {
        pollfd in{out_[0], POLLIN, 0};
        if (poll(&in, 1, 10) > 0 && read(out_[0], buffer, sizeof buffer) <= 0) break;
      }
    });
    line_->Close();
    closed = true;
    reader.join();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) close(fd);
  }
  QueuedLine(const QueuedLine&) = delete;
  QueuedLine& operator=(const QueuedLine&) = delete;

  // Two keys of the caller, each delivered to RBR in a later pass of the line's thread than the
  // one before: once the second is in, the pass that took the program's bytes has set CTS.
  bool Settle() {
    for (const char* key : {"x", "y"}) {
      WriteAll(in_[1], key);
      if (ReadUart(uart, 1) != key) return false;
    }
    return true;
  }
  // Takes one page off the full pipe and waits until the line has filled it again.
  bool TakePage() {
    if (ReadBytes(out_[0], kPage).size() != kPage) return false;
    return WaitUntil([&] {
      int inPipe = 0;
      ioctl(out_[0], FIONREAD, &inPipe);
      return static_cast<size_t>(inPipe) == kPage;
    });
  }
  Uart8250 uart{38400};

 private:
  int in_[2] = {-1, -1}, out_[2] = {-1, -1};
  std::unique_ptr<LineBackend> line_;
};

TEST(LineCts, FallsAt8192QueuedBytes) {
  QueuedLine line;
  WriteUart(line.uart, std::string(8191, 'a'));
  ASSERT_TRUE(line.Settle());
  EXPECT_TRUE(Cts(line.uart)) << "8191 bytes queued";
  WriteUart(line.uart, "a");
  EXPECT_TRUE(WaitUntil([&] { return !Cts(line.uart); })) << "8192 bytes queued";
}

TEST(LineCts, RisesOnlyBelow2048QueuedBytes) {
  struct Case {
    size_t queuedAtTheEnd;
    bool cts;
  };
  for (const Case c : {Case{2048, false}, Case{2047, true}}) {
    SCOPED_TRACE(c.queuedAtTheEnd);
    QueuedLine line;
    WriteUart(line.uart, std::string(c.queuedAtTheEnd + 2 * QueuedLine::kPage, 'a'));
    ASSERT_TRUE(WaitUntil([&] { return !Cts(line.uart); }));
    // The page written before the line opened, then the first of the program's.
    ASSERT_TRUE(line.TakePage());
    ASSERT_TRUE(line.TakePage());
    if (c.cts) {
      EXPECT_TRUE(WaitUntil([&] { return Cts(line.uart); }));
    } else {
      ASSERT_TRUE(line.Settle());
      EXPECT_FALSE(Cts(line.uart));
    }
  }
}

}  // namespace
}  // namespace brenvix
