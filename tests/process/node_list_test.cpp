// `brenvix nodes` as the sysop's terminal receives it: no byte of a caller or of a door's
// status reaches it raw, and a grant however large reads as a number.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <thread>

#include "node/console_protocol.h"
#include "node/node_status.h"
#include "tests/process/door_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

std::string ListNodes(const fs::path& node) {
  return RunBrenvix({"nodes", node.string()}, node.parent_path()).out;
}

// Bytes a terminal would act on: C0 controls but the line end, DEL, and C1 controls both as
// single bytes and as UTF-8.
bool HasControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  // A lone C1 byte is no valid UTF-8 lead or follower of what was printed before it.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80 && byte <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80))
      return true;
  }
  return false;
}

// A door's console as a hostile program in the node might serve it: one status, answered to
// every query, with whatever bytes it likes.
class StatusServer {
 public:
  StatusServer(const fs::path& node, const NodeStatus& status)
      : payload_(EncodeMessage(kStatusMessage, EncodeNodeStatus(status))) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (node / kConsoleSocketName).string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StatusServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

 private:
  void Serve() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      char query[5];
      if (read(fd, query, sizeof query) > 0) SendAll(fd, payload_);
      close(fd);
    }
  }

  std::string payload_;
  int listener_ = -1;
  std::thread thread_;
};

TEST(NodeList, EveryFieldReachesTheTerminalAsGlyphs) {
  DemoNodeDir node;
  NodeStatus status;
  status.caller = "\x1b]0;owned\x07Eve";
  status.location =
      "\x9b"
      "2J\x1b[5m";
  status.screen =
      "running 2exe3\x9b"
      "2J";  // the caller's typed choice, 8-bit CSI
  status.minutesLeft = "\x1b[31m";
  status.connectedSince = 1;
  StatusServer door(node.path, status);
  const std::string list = ListNodes(node.path);
  EXPECT_FALSE(HasControls(list)) << list;
  // As the PC would show them: ESC an arrow, CSI a cent sign.
  EXPECT_NE(list.find("running 2exe3\u00a2"
                      "2J"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("\u2190]0;owned"), std::string::npos) << list;
}

// The sysop's own names too: a node directory or a pattern with control bytes in its name keeps
// its UTF-8 and shows the controls as glyphs.
TEST(NodeList, NamesWithControlsShowAsGlyphs) {
  DemoNodeDir outer;
  const fs::path node = outer.path / "n\u00f6de\x1b[2J";
  fs::create_directory(node);
  const std::string missing = (outer.path /
                               "gone\x9b"
                               "2J*")
                                  .string();
  const Finished run = RunBrenvix({"nodes", node.string(), missing}, outer.path);
  EXPECT_EQ(run.status, 2);  // the pattern names nothing
  EXPECT_FALSE(HasControls(run.out)) << run.out;
  EXPECT_NE(run.out.find("n\u00f6de\u2190[2J"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("gone\u00a2"
                         "2J*"),
            std::string::npos)
      << run.out;
}

// A drop file that grants more minutes than anyone could use.
TEST(NodeList, AHugeGrantShowsAsMoreThanTheColumnHolds) {
  DemoNodeDir node;
  std::string drop = ReadWholeFile(node.path / "bbs" / "door.sys");
  const std::string line19 = "\r\n3600\r\n60\r\n";
  const size_t at = drop.find(line19);
  ASSERT_NE(at, std::string::npos);
  drop.replace(at, line19.size(), "\r\n3600\r\n99999999999999999999\r\n");
  std::ofstream(node.path / "bbs" / "door.sys", std::ios::binary | std::ios::trunc) << drop;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorStart start;
  start.directory = node.path;
  start.fd3 = pair[1];
  start.args = {"--com1", "fd:3", "--console", "none", "--log", "visit.log"};
  DoorProcess door(start);
  close(pair[1]);
  CallerScreen caller(pair[0]);
  ASSERT_TRUE(caller.Until(MarqueeShown(caller))) << door.Stderr();
  std::string list;
  EXPECT_TRUE(WaitUntil([&] {
    list = ListNodes(node.path);
    return list.find("marquee") != std::string::npos;
  })) << list;
  EXPECT_NE(list.find(" 99999+ "), std::string::npos) << list;
  EXPECT_EQ(list.find("-9223"), std::string::npos) << list;
  caller.Hangup();
  EXPECT_EQ(door.WaitExit(), 0);
}

// A caller's own address and port, as the door sees them from the far end.
std::string LocalName(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A TCP caller on loopback as the door gets it: on a listen: line it answers the call itself;
// on an fd: line the BBS (here the test) accepted it and hands the socket over as descriptor 3.
struct SocketCall {
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;
  std::string callerName;

  SocketCall(const DemoNodeDir& node, bool handedOver) {
    DoorStart start;
    start.directory = node.path;
    start.args = {"--console", "none", "--log", (node.path / "visit.log").string(), "--com1"};
    int fd = -1;
    if (handedOver) {
      const uint16_t port = FreeLoopbackPort();
      const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
      listen(listener, 1);
      fd = ConnectLoopback(port);
      start.fd3 = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      close(listener);
      start.args.push_back("fd:3");
      door = std::make_unique<DoorProcess>(start);
      close(start.fd3);
    } else {
      start.args.push_back("listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",raw");
      door = std::make_unique<DoorProcess>(start);
      if (std::optional<uint16_t> port = door->ListenPort()) fd = ConnectLoopback(*port);
    }
    if (fd < 0) return;
    callerName = LocalName(fd);
    caller = std::make_unique<CallerScreen>(fd);
  }
};

class CallerAddress : public ::testing::TestWithParam<bool> {};

// From the visit's first screen on, the log and `brenvix nodes` say where the caller calls from.
TEST_P(CallerAddress, TheLogAndTheNodeListNameThePeerFromTheVisitsStart) {
  DemoNodeDir node;
  SocketCall call(node, GetParam());
  ASSERT_TRUE(call.caller);
  CallerScreen& caller = *call.caller;
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  const std::string logged = "caller address: " + call.callerName + " on COM1";
  EXPECT_TRUE(WaitUntil([&] { return node.Log().find(logged) != std::string::npos; }))
      << node.Log();
  std::string list;
  EXPECT_TRUE(WaitUntil([&] {
    list = ListNodes(node.path);
    return list.find("marquee") != std::string::npos;
  })) << list;
  EXPECT_TRUE(list.ends_with(" " + call.callerName + "\n")) << list;
  EXPECT_NE(list.find("FROM\n"), std::string::npos) << list;
  caller.Hangup();
  EXPECT_EQ(call.door->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerAddress, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FdLine" : "ListenLine"; });

// A door on a listen: line before its caller comes: the node says it waits, not that it is busy.
TEST(NodeList, ADoorWaitingOnAListenLineShowsAsWaitingForACaller) {
  DemoNodeDir node;
  DoorStart start;
  start.directory = node.path;
  start.args = {"--console", "none",
                "--log",     (node.path / "visit.log").string(),
                "--com1",    "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",raw"};
  DoorProcess door(start);
  const std::optional<uint16_t> port = door.ListenPort();
  ASSERT_TRUE(port);
  std::string list;
  EXPECT_TRUE(WaitUntil([&] {
    list = ListNodes(node.path);
    return list.find("waiting for a caller") != std::string::npos;
  })) << list;
  EXPECT_EQ(list.find("busy"), std::string::npos) << list;
  const int fd = ConnectLoopback(*port);
  ASSERT_GE(fd, 0);
  CallerScreen caller(fd);
  ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
  EXPECT_TRUE(WaitUntil([&] {
    list = ListNodes(node.path);
    return list.find("busy") != std::string::npos && list.find("marquee") != std::string::npos;
  })) << list;
  EXPECT_EQ(list.find("waiting"), std::string::npos) << list;
  caller.Hangup();
  EXPECT_EQ(door.WaitExit(), 0);
}

}  // namespace
}  // namespace brenvix
