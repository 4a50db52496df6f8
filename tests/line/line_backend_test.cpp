/*
 * Drives an open line from both ends: the test is the caller on a socket, pipe or pseudo-terminal,
 * and the program at the UART's registers. Each line is opened through LineBackend::Open with the
 * UART's pacing off, then bytes go in at one end and are compared at the other. The line works on
 * a thread of its own, so a change in modem status is waited for, and the data helpers give up
 * only when bytes stop coming. The last tests check the error texts of Open and what the event log
 * keeps.
 */
#include "line/line_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hw/ns8250.h"
#include "node/event_log.h"
#include "tests/line/line_test_support.h"
#include "tests/support/temp_dir.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
using namespace std::string_literals;

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The i / 251 term shifts the sequence every 251 bytes, so it does not simply repeat every 256:
// byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF = 1. A lost or doubled block of 256 therefore
// shows in a comparison.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

bool CarrierDetect(Uart8250& uart) { return uart.Read(ns8250::kMsr) & ns8250::kMsrDcd; }

class RawListenLine : public ::testing::Test {
 protected:
  void SetUp() override {
    uart.SetPacing(false);
    OpenListenPair(pair, uart, false, &wake);
  }
  // Members are destroyed in reverse order, so the pair closes its line while the UART and the
  // wake-up handed to that line still exist. Keep the pair last.
  Uart8250 uart{38400};
  WakeUp wake;
  ListenPair pair;
};

TEST_F(RawListenLine, CarriesEveryByteValueBothWaysInOrder) {
  EXPECT_TRUE(CarrierDetect(uart));
  std::string bytes = AllByteValues() + Pattern(20000);
  // Sending from a second thread lets the UART be drained meanwhile; a blocking write on this
  // thread could fill the socket buffers with nobody reading RBR.
  std::thread sender([&] { WriteAll(pair.client, bytes); });
  EXPECT_EQ(ReadUart(uart, bytes.size()), bytes);
  sender.join();

  WriteUart(uart, bytes);
  EXPECT_EQ(ReadBytes(pair.client, bytes.size()), bytes);
}

TEST_F(RawListenLine, CallerHangingUpDropsCarrierAndWakes) {
  WriteAll(pair.client, "last");
  EXPECT_EQ(ReadUart(uart, 4), "last");
  wake.WaitFor(std::chrono::microseconds(0));  // forget the wake-up of the connection
  shutdown(pair.client, SHUT_RDWR);
  EXPECT_TRUE(wake.WaitFor(kPatience));
  EXPECT_TRUE(WaitUntil([&] { return !CarrierDetect(uart); }));
  EXPECT_FALSE(pair.line->CarrierUp());
}

TEST_F(RawListenLine, DtrLoweredSendsWhatWasQueuedThenHangsUp) {
  WriteUart(uart, "Goodbye!");
  uart.Write(ns8250::kMcr, ns8250::kMcrRts | ns8250::kMcrOut2);  // DTR off
  // The text has to be read before the end is looked for, because SeesEnd discards whatever it
  // reads on the way.
  EXPECT_EQ(ReadBytes(pair.client, 8), "Goodbye!");
  EXPECT_TRUE(SeesEnd(pair.client));
  EXPECT_TRUE(WaitUntil([&] { return !CarrierDetect(uart); }));
}

TEST_F(RawListenLine, RtsLowHoldsTheCallerBackAndLosesNothing) {
  // DTR stays up, since lowering it would hang the line up instead of pausing it.
  uart.Write(ns8250::kMcr, ns8250::kMcrDtr | ns8250::kMcrOut2);  // RTS off
  int small = 16384;
  setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // A full socket must answer EAGAIN, which is how the loop recognises the stall; a blocking send
  // would hang the test here.
  fcntl(pair.client, F_SETFL, fcntl(pair.client, F_GETFL) | O_NONBLOCK);
  std::string sent;
  std::string chunk = Pattern(4096);
  // The caller's writes stall: nobody reads the line while RTS is low. The socket buffers hold
  // some tens of kilobytes; a line still being read would take this many without stalling.
  constexpr size_t kMoreThanTheBuffersHold = 4 << 20;
  bool stalled = false;
  while (!stalled && sent.size() < kMoreThanTheBuffersHold) {
    ssize_t n = send(pair.client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    // A send may take part of the chunk. If 1000 of 4096 bytes go, those 1000 are recorded and the
    // next send starts again at the chunk's first byte, so `sent` is exactly what the program must
    // receive later.
    if (n > 0) sent.append(chunk, 0, static_cast<size_t>(n));
    stalled = n < 0 && errno == EAGAIN;
    ASSERT_TRUE(n > 0 || stalled) << "send failed: " << errno;
  }
  ASSERT_TRUE(stalled) << sent.size() << " bytes went without a stall";
  EXPECT_FALSE(uart.Read(ns8250::kLsr) & ns8250::kLsrDataReady);

  uart.Write(ns8250::kMcr, ns8250::kMcrDtr | ns8250::kMcrRts | ns8250::kMcrOut2);
  EXPECT_EQ(ReadUartOnInterrupt(uart, sent.size()), sent);
}

TEST_F(RawListenLine, CtsFollowsRoomForOutput) {
  EXPECT_TRUE(uart.Read(ns8250::kMsr) & ns8250::kMsrCts);
  // A caller who reads nothing: our queue fills and CTS falls; reading brings it back.
  std::string bytes = Pattern(32 << 20);
  size_t written = 0;
  bool ctsFell = false;
  // CTS is looked at after every 64 bytes, so `written` is exact when it falls. It passes the
  // queue's own mark by far, as the socket buffers fill first; the 32 MiB only bound the loop.
  while (!ctsFell && written < bytes.size()) {
    WriteUart(uart, bytes.substr(written, 64));
    written += 64;
    ctsFell = !(uart.Read(ns8250::kMsr) & ns8250::kMsrCts);
  }
  ASSERT_TRUE(ctsFell);
  EXPECT_EQ(ReadBytes(pair.client, written), bytes.substr(0, written));
  EXPECT_TRUE(WaitUntil([&] { return (uart.Read(ns8250::kMsr) & ns8250::kMsrCts) != 0; }));
}

class TelnetListenLine : public ::testing::Test {
 protected:
  void SetUp() override {
    uart.SetPacing(false);
    // A telnet line opens with 15 bytes of negotiation, five commands of three bytes. Tests that
    // compare output must read them off the client first.
    OpenListenPair(pair, uart, true);
  }
  Uart8250 uart{38400};
  ListenPair pair;
};

const std::string kIac = "\xff";

TEST_F(TelnetListenLine, OffersEchoSgaAndBinaryAndRefusesTheRest) {
  // The s suffix covers the whole joined literal and keeps its NUL bytes; a plain C string would
  // end at the first BINARY option.
  const std::string offer =
      "\xff\xfb\x01"    // WILL ECHO
      "\xff\xfb\x03"    // WILL SGA
      "\xff\xfd\x03"    // DO SGA
      "\xff\xfb\x00"    // WILL BINARY
      "\xff\xfd\x00"s;  // DO BINARY
  EXPECT_EQ(ReadBytes(pair.client, offer.size()), offer);
  // Agreement needs no answer; TTYPE and NAWS offered and option 99 asked for are refused.
  WriteAll(pair.client, "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00"s);
  WriteAll(pair.client, "\xff\xfb\x18\xff\xfb\x1f\xff\xfd\x63"s);
  // WILL 18 and WILL 1F are answered with DONT (FE), DO 63 with WONT (FC). An answer to the
  // agreements would arrive ahead of these nine bytes and break the match.
  EXPECT_EQ(ReadBytes(pair.client, 9), "\xff\xfe\x18\xff\xfe\x1f\xff\xfc\x63"s);
  // None of it reached the program.
  WriteAll(pair.client, "!");
  EXPECT_EQ(ReadUart(uart, 1), "!");
}

TEST_F(TelnetListenLine, DecodesDataForTheProgram) {
  ReadBytes(pair.client, 15);
  // On the way in, FF FF becomes one FF, CR NUL and CR LF become a lone CR, and the commands
  // vanish, leaving a, FF, b, CR, c, CR, d, e, CR: nine bytes. The literals are split before b and
  // c because those letters would otherwise be read as further hex digits of an escape.
  WriteAll(pair.client,
           "a\xff\xff"
           "b\r\x00"
           "c\r\n"
           "d\xff\xf1"                 // NOP
           "\xff\xfa\x18\x01\xff\xf0"  // subnegotiation
           "\xff\xf6"                  // are you there
           "e\r"s);
  EXPECT_EQ(ReadUart(uart, 9),
            "a\xff"
            "b\rc\rde\r"s);
  // An LF that does not follow a CR is data. (Whether an LF split from its CR still folds
  // depends on when it comes; the codec's own tests drive that with a clock.)
  WriteAll(pair.client, "f\n");
  EXPECT_EQ(ReadUart(uart, 2), "f\n");
}

TEST_F(TelnetListenLine, EscapesIacInOutput) {
  ReadBytes(pair.client, 15);
  // Five bytes become six: FF is doubled, while CR, LF and NUL go out unchanged.
  WriteUart(uart, "\xffx\r\n\x00"s);
  EXPECT_EQ(ReadBytes(pair.client, 6), "\xff\xffx\r\n\x00"s);
}

TEST(StdioLine, UsesTheGivenStreams) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  Uart8250 uart(38400);
  uart.SetPacing(false);
  LineOpenOptions options;
  // The line reads from in[0] and writes to out[1]; the test plays the caller on the opposite
  // ends.
  options.stdinFd = in[0];
  options.stdoutFd = out[1];
  LineSpec spec = ParseLineSpec("stdio");
  auto line = LineBackend::Open(spec, uart, nullptr, options);
  WriteAll(in[1], "key\r");
  EXPECT_EQ(ReadUart(uart, 4), "key\r");
  WriteUart(uart, "screen");
  EXPECT_EQ(ReadBytes(out[0], 6), "screen");
  close(in[1]);  // the BBS closed the caller's side
  EXPECT_TRUE(WaitUntil([&] { return !CarrierDetect(uart); }));
  line->Close();
  close(out[0]);
}

TEST(TtyLine, CarriesBytesThroughADevice) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  // The line opens the slave again by its name, so this descriptor is not needed.
  close(slave);
  Uart8250 uart(38400);
  uart.SetPacing(false);
  auto line =
      LineBackend::Open(ParseLineSpec(std::string("tty:") + name + ",baud=9600"), uart, nullptr);
  WriteAll(master, "AT\r");
  EXPECT_EQ(ReadUart(uart, 3), "AT\r");
  WriteUart(uart, "OK\r\n");
  EXPECT_EQ(ReadBytes(master, 4), "OK\r\n");
  close(master);  // the device went away
  EXPECT_TRUE(WaitUntil([&] { return !CarrierDetect(uart); }));
  line->Close();
}

TEST(LineOpen, ClearOneLineErrors) {
  Uart8250 uart(38400);
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  // The bind asked for port 0, so the kernel chose a free one; its number is read back here for
  // the rows below.
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));

  struct Row {
    std::string line;
    std::string message;
  };
  // The two /dev/null rows show the order of the checks: an impossible rate is reported before the
  // device is found not to be serial. The descriptor row relies on 987 not being open in the test
  // process.
  const Row rows[] = {
      {"listen:127.0.0.1:" + port, "cannot listen on 127.0.0.1:" + port + ": the port is in use"},
      {"listen:127.0.0.1:" + port + ",websocket",
       "cannot listen on 127.0.0.1:" + port + ": the port is in use"},
      {"fd:987", "cannot use descriptor 987: descriptor 987: Bad file descriptor"},
      {"tty:/dev/brenvix-no-such-line", "cannot open /dev/brenvix-no-such-line: no such device"},
      {"tty:/dev/null", "cannot open /dev/null: not a serial device"},
      {"tty:/dev/null,baud=1234", "cannot open /dev/null: the device has no rate of 1234 bps"},
  };
  for (const Row& row : rows) {
    try {
      LineBackend::Open(ParseLineSpec(row.line), uart, nullptr);
      ADD_FAILURE() << row.line << " opened";
    } catch (const RunError& error) {
      EXPECT_EQ(std::string(error.what()), row.message);
    }
  }
  close(taken);  // nobody listens there now
  try {
    LineBackend::Open(ParseLineSpec("connect:127.0.0.1:" + port), uart, nullptr);
    ADD_FAILURE() << "connected to a closed port";
  } catch (const RunError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot connect to 127.0.0.1:" + port + ": Connection refused");
  }
}

TEST(LineLog, RecordsCarrierLossButNoKeys) {
  const TempDir directory("line-log");
  const auto path = directory.path() / "line.log";
  {
    EventLog log(path);
    Uart8250 uart(38400);
    uart.SetPacing(false);
    ListenPair pair;
    OpenListenPair(pair, uart, false, nullptr, &log);
    WriteAll(pair.client, "secret");
    // Reading the keys at the UART proves they went through the line, so their absence from the
    // log means something.
    EXPECT_EQ(ReadUart(uart, 6), "secret");
    shutdown(pair.client, SHUT_RDWR);
    EXPECT_TRUE(WaitUntil([&] { return !CarrierDetect(uart); }));
  }
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("carrier lost on COM1"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace brenvix
