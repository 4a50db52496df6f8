// Callers from a browser: the real binary on a websocket line, listening itself or handed one
// connection as descriptor 3 (as systemd's Accept=yes socket hands it), asked for its page,
// upgraded, visited, and attacked the way the internet would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "line/line_form.h"
#include "node/node_lock.h"
#include "tests/process/caller_flood.h"
#include "tests/process/door_process.h"
#include "tests/process/websocket_caller.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
using namespace std::chrono_literals;

std::string WebFile(const std::string& name) {
  return ReadWholeFile(fs::path(BRENVIX_BINARY).parent_path() / "web" / name);
}

std::string Body(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

// A door on a loopback listen line with ,websocket; Connect() is one more browser connection.
struct ListeningWebDoor {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> door;
  uint16_t port = 0;
  explicit ListeningWebDoor(const std::string& options = "") {
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
      DoorStart start;
      start.directory = node.path;
      start.args = {
          "--com1",
          "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",websocket" + options,
          "--console",
          "none",
          "--log",
          (node.path / "visit.log").string()};
      door = std::make_unique<DoorProcess>(start);
      if (std::optional<uint16_t> bound = door->ListenPort()) port = *bound;
    }
  }
  int Connect() const { return ConnectLoopback(port); }
};

// A browser's connection handed to a pool door as descriptor 3, as brenvix-web@.service runs it.
struct HandedWebDoor {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> door;
  int browser = -1;
  explicit HandedWebDoor(const std::string& options = "") {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(listener);
      return;
    }
    browser = ConnectLoopback(ntohs(address.sin_port));
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    DoorStart start;
    start.directory = node.path;
    start.args = {"--node-pool", node.path.string(),
                  "--com1",      "fd:3,websocket" + options,
                  "--console",   "none",
                  "--log",       "visit.log"};
    start.fd3 = accepted;
    door = std::make_unique<DoorProcess>(start);
    close(accepted);
  }
  ~HandedWebDoor() {
    if (browser >= 0) close(browser);
  }
  // Asked without taking the lock: a door choosing its node meanwhile must find it free.
  bool NodeFree() const { return QueryNodeLock(node.path).kind == NodeLockState::Kind::kFree; }
};

// ,websocket is a codec of listen: and fd: lines, given once among raw and telnet; it keeps the
// defaults of the line it is on.
TEST(WebSocketLineForm, OnListenAndFdLinesOnly) {
  const LineSpec listen = ParseLineSpec("listen::8023,websocket");
  EXPECT_TRUE(listen.websocket);
  EXPECT_FALSE(listen.telnet);
  EXPECT_EQ(listen.charset, LineCharset::kAuto);
  EXPECT_TRUE(listen.delAsBackspace);
  EXPECT_DOUBLE_EQ(listen.idleMinutes, 10);
  EXPECT_EQ(DescribeLine(listen), "listen *:8023 websocket 38400 bps idle 10 min");
  EXPECT_TRUE(ParseLineSpec("fd:3,websocket,idle=5").websocket);
  struct Row {
    std::string line, message;
  };
  const Row rows[] = {
      {"connect:127.0.0.1:23,websocket", "websocket is for listen: and fd: lines"},
      {"stdio,websocket", "websocket is for listen: and fd: lines"},
      {"tty:/dev/ttyS0,websocket", "websocket is for listen: and fd: lines"},
      {"fd:3,websocket,telnet", "give raw, telnet or websocket only once"},
      {"listen::8023,raw,websocket", "give raw, telnet or websocket only once"},
  };
  for (const Row& row : rows) {
    try {
      ParseLineSpec(row.line);
      ADD_FAILURE() << row.line << " parsed";
    } catch (const RunError& error) {
      EXPECT_EQ(std::string(error.what()), "bad line \"" + row.line + "\": " + row.message);
    }
  }
}

// The page, its script and its stylesheet, as the build vendored them; every other path is 404;
// the door goes on waiting for its caller meanwhile, and the upgrade's accept value is RFC 6455's.
TEST(WebSocketLine, ServesThePageItsScriptAndStylesheetAndNothingElse) {
  ListeningWebDoor web;
  ASSERT_NE(web.port, 0) << web.door->Stderr();
  struct Row {
    std::string path, status, body;
  };
  const Row rows[] = {{"/", "HTTP/1.1 200 OK", WebFile("index.html")},
                      {"/xterm.js", "HTTP/1.1 200 OK", WebFile("xterm.js")},
                      {"/xterm.css", "HTTP/1.1 200 OK", WebFile("xterm.css")},
                      {"/xterm.js.map", "HTTP/1.1 404 Not Found", "not found\n"},
                      {"/../visit.log", "HTTP/1.1 404 Not Found", "not found\n"},
                      {"/index.html", "HTTP/1.1 404 Not Found", "not found\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const int browser = web.Connect();
    ASSERT_GE(browser, 0);
    ASSERT_TRUE(SendAll(browser, PageRequest(row.path)));
    const std::string response = ReadToEnd(browser);
    close(browser);
    EXPECT_TRUE(response.starts_with(row.status + "\r\n")) << response.substr(0, 200);
    EXPECT_EQ(Body(response), row.body);
  }
  EXPECT_NE(WebFile("index.html").find("<script src=\"xterm.js\">"), std::string::npos);
  const int browser = web.Connect();
  ASSERT_TRUE(SendAll(browser, UpgradeRequest()));
  std::string rest;
  const std::string head = ReadResponseHead(browser, rest);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: " + kSampleAccept + "\r\n"), std::string::npos);
  close(browser);
  EXPECT_EQ(web.door->WaitExit(), 0);
}

// A whole visit as the page makes it: the probe answered as UTF-8, the menus drawn, "4",
// Backspace, "2", Enter reach category 2, "Q" ends it with a close frame of 1000. The door's own
// frames are never masked.
TEST(WebSocketLine, AVisitThroughTheUpgradedLine) {
  ListeningWebDoor web;
  ASSERT_NE(web.port, 0) << web.door->Stderr();
  const int browser = web.Connect();
  ASSERT_TRUE(SendAll(browser, UpgradeRequest()));
  std::string early;
  ASSERT_TRUE(ReadResponseHead(browser, early).starts_with("HTTP/1.1 101"));
  WebSocketRelay relay(browser, early, /*answerProbe=*/true);
  CallerScreen caller(relay.TakeScreenFd(), /*utf8=*/true);
  ASSERT_TRUE(ReachMainMenu(caller)) << caller.Received();
  // The screens' CP437 frame reached the browser as Unicode box drawing.
  EXPECT_EQ(caller.Cell(1, 1), U'\u2554') << caller.Received().substr(0, 200);
  ASSERT_TRUE(caller.PressUntil("4", [&] { return caller.Shows(23, 49, "4"); }));
  ASSERT_TRUE(caller.Send("\b"));
  ASSERT_TRUE(caller.Until([&] { return caller.Shows(23, 49, " "); }));
  ASSERT_TRUE(caller.Send("2"));
  ASSERT_TRUE(caller.Until([&] { return caller.Shows(23, 49, "2"); }));
  ASSERT_TRUE(caller.Send("\r"));
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  ASSERT_TRUE(caller.PressUntil("r", [&] { return caller.Shows(23, 62, "r"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_TRUE(caller.UntilEnd());
  EXPECT_EQ(web.door->WaitExit(), 0);
  EXPECT_EQ(relay.CloseCode(), std::optional<uint16_t>(1000));
  EXPECT_FALSE(relay.SawMaskedFrame());
  EXPECT_NE(web.node.Log().find("visit ended: the caller quit"), std::string::npos)
      << web.node.Log();
}

// The page says in its upgrade that its terminal reads UTF-8: no probe goes out and the screens
// come in UTF-8 at once. A line whose character set is given keeps it whatever the page says.
TEST(WebSocketLine, ThePageSaysItsCharacterSet) {
  struct Row {
    std::string options, frameStart, logged;
  };
  const Row rows[] = {{"", "\xE2\x95\x94", "caller's terminal: utf8 (the web page says so)"},
                      {",charset=cp437", "\xC9", ""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    ListeningWebDoor web(row.options);
    ASSERT_NE(web.port, 0) << web.door->Stderr();
    const int browser = web.Connect();
    ASSERT_TRUE(SendAll(browser, UpgradeRequest("", "13", "/?charset=utf8")));
    std::string early;
    ASSERT_TRUE(ReadResponseHead(browser, early).starts_with("HTTP/1.1 101"));
    WebSocketRelay relay(browser, early, /*answerProbe=*/false);
    CallerScreen caller(relay.TakeScreenFd(), row.frameStart.size() > 1);
    ASSERT_TRUE(caller.Until(MarqueeShown(caller)));
    ASSERT_TRUE(caller.PressUntil(kAnyKey, TitleShown(caller)));
    ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
    EXPECT_EQ(caller.Received().find("\x1b[6n"), std::string::npos);
    EXPECT_NE(caller.Received().find("\x1b[1;1f\x1b[0;1;34;40m" + row.frameStart),
              std::string::npos)
        << caller.Received().substr(0, 300);
    caller.Hangup();
    relay.DropConnection();
    EXPECT_EQ(web.door->WaitExit(), 0);
    if (!row.logged.empty()) {
      EXPECT_NE(web.node.Log().find(row.logged), std::string::npos) << web.node.Log();
    }
  }
}

// The browser's tab closes: with a close frame, or the connection simply gone. Either is the
// caller hanging up.
TEST(WebSocketLine, TheBrowserLeavingIsACarrierLoss) {
  for (const bool closeFrame : {true, false}) {
    SCOPED_TRACE(closeFrame ? "close frame" : "connection dropped");
    ListeningWebDoor web;
    ASSERT_NE(web.port, 0) << web.door->Stderr();
    const int browser = web.Connect();
    ASSERT_TRUE(SendAll(browser, UpgradeRequest()));
    std::string early;
    ASSERT_TRUE(ReadResponseHead(browser, early).starts_with("HTTP/1.1 101"));
    WebSocketRelay relay(browser, early, true);
    CallerScreen caller(relay.TakeScreenFd(), true);
    ASSERT_TRUE(ReachMainMenu(caller));
    if (closeFrame) {
      relay.SendFrame(ClientFrame(kCloseFrame, std::string("\x03\xe9", 2)));  // 1001, going away
    } else {
      relay.DropConnection();
    }
    EXPECT_EQ(web.door->WaitExit(), 0);
    EXPECT_NE(web.node.Log().find("visit ended: carrier lost"), std::string::npos)
        << web.node.Log();
    if (closeFrame) {
      EXPECT_TRUE(caller.UntilEnd());
      EXPECT_TRUE(relay.CloseCode().has_value());
    }
  }
}

// A browser that has not finished asking holds no node: the pool's node stays free until the
// upgrade is done, and is taken then. A browser that asks for the page takes none and ends.
TEST(WebSocketPool, TheUpgradeIsDoneBeforeANodeIsTaken) {
  HandedWebDoor web;
  ASSERT_GE(web.browser, 0);
  ASSERT_TRUE(SendAll(web.browser, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // The door is there, reading; the node is still free.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists("/proc/" + std::to_string(web.door->Pid())); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(web.door->Running());
  EXPECT_TRUE(web.NodeFree());
  ASSERT_TRUE(SendAll(
      web.browser, "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kSampleKey +
                       "\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  std::string early;
  ASSERT_TRUE(ReadResponseHead(web.browser, early).starts_with("HTTP/1.1 101"));
  EXPECT_TRUE(WaitUntil([&] { return !web.NodeFree(); }));
  shutdown(web.browser, SHUT_RDWR);
  EXPECT_EQ(web.door->WaitExit(), 0);

  HandedWebDoor page;
  ASSERT_TRUE(SendAll(page.browser, PageRequest("/")));
  const std::string response = ReadToEnd(page.browser);
  EXPECT_EQ(Body(response), WebFile("index.html"));
  EXPECT_EQ(page.door->WaitExit(), 0);
  EXPECT_FALSE(page.node.Has("visit.log"));
}

// Every node busy: the browser hears the busy line in a frame, then a close.
TEST(WebSocketPool, AllNodesBusyIsSaidInAFrame) {
  HandedWebDoor web;
  NodeLockState refusal;
  std::optional<NodeLock> held = TryLockNode(web.node.path, &refusal);
  ASSERT_TRUE(held);
  ASSERT_TRUE(SendAll(web.browser, UpgradeRequest()));
  std::string buffer;
  ASSERT_TRUE(ReadResponseHead(web.browser, buffer).starts_with("HTTP/1.1 101"));
  ServerFrame close;
  std::string data;
  ASSERT_TRUE(ReadUntilClose(web.browser, buffer, close, &data));
  EXPECT_EQ(data, "All nodes are busy, call back soon\r\n");
  EXPECT_EQ(close.CloseCode(), 1000);
  shutdown(web.browser, SHUT_RDWR);  // the browser answers the close and goes
  EXPECT_EQ(web.door->WaitExit(), 0);
}

// What a hostile client sends, and what it must get: an HTTP refusal, or a close frame with its
// code; never a hang, a crash or a door over the memory bound. Upgraded rows first reach the
// door's first screen bytes.
struct HostileRow {
  std::string name;
  bool upgradeFirst;
  std::function<void(int fd)> send;
  std::string refusal;    // the response's first line, for the HTTP rows
  int closeCode;          // the close frame's code, for the frame rows; -1: none is looked for
  bool carrierLostInLog;  // a visit ran and ended as a lost carrier
};

std::string SendAndKeep(int fd, const std::string& bytes) {
  SendAll(fd, bytes);
  return bytes;
}

const HostileRow kHostileRows[] = {
    {"HeaderOfOneMegabyte", false,
     [](int fd) {
       FloodFor(fd, "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(1 << 20, 'a'), 2s);
     },
     "HTTP/1.1 400 Bad Request", -1, false},
    {"NoUpgradeHeader", false,
     [](int fd) {
       SendAndKeep(fd, "GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                           kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
     },
     "HTTP/1.1 400 Bad Request", -1, false},
    {"WrongVersion", false, [](int fd) { SendAndKeep(fd, UpgradeRequest("", "8")); },
     "HTTP/1.1 400 Bad Request", -1, false},
    {"RequestNeverCompletes", false,
     [](int fd) { SendAndKeep(fd, "GET / HTTP/1.1\r\nHost: x\r\n"); }, "HTTP/1.1 400 Bad Request",
     -1, false},
    {"UnmaskedClientFrame", true,
     [](int fd) { SendAndKeep(fd, ClientFrame(kBinaryFrame, "1", true, false)); }, "", 1002, true},
    {"LengthOfTwoToThe63", true,
     [](int fd) { SendAndKeep(fd, FrameHead(kBinaryFrame, uint64_t{1} << 63) + "abcd"); }, "", 1002,
     true},
    {"LengthOverTheMessageLimit", true,
     [](int fd) { SendAndKeep(fd, FrameHead(kBinaryFrame, uint64_t{1} << 40) + "abcd"); }, "", 1009,
     true},
    {"FragmentThatNeverEnds", true,
     [](int fd) {
       std::string fragments = ClientFrame(kTextFrame, "a", false);
       while (fragments.size() < 6 * 5000) fragments += ClientFrame(kContinuation, "", false);
       SendAll(fd, fragments);
     },
     "", 1009, true},
    {"CloseWithoutStatus", true, [](int fd) { SendAndKeep(fd, ClientFrame(kCloseFrame, "")); }, "",
     0, true},
};

class WebSocketHostile : public ::testing::TestWithParam<HostileRow> {};

TEST_P(WebSocketHostile, GetsARefusalOrACloseAndTheDoorEnds) {
  const HostileRow& row = GetParam();
  HandedWebDoor web;
  ASSERT_GE(web.browser, 0);
  std::string buffer;
  if (row.upgradeFirst) {
    ASSERT_TRUE(SendAll(web.browser, UpgradeRequest()));
    ASSERT_TRUE(ReadResponseHead(web.browser, buffer).starts_with("HTTP/1.1 101"));
    // The visit has begun: its first bytes (the probe) have come.
    ASSERT_TRUE(WaitUntil([&] {
      ServerFrame frame;
      std::string copy = buffer;
      if (TakeServerFrame(copy, frame)) return true;
      char chunk[4096];
      const ssize_t n = recv(web.browser, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) buffer.append(chunk, static_cast<size_t>(n));
      return false;
    }));
  }
  row.send(web.browser);
  if (!row.refusal.empty()) {
    const std::string response = ReadToEnd(web.browser, 15s);
    EXPECT_TRUE(response.starts_with(row.refusal + "\r\n")) << response.substr(0, 200);
  } else {
    ServerFrame close;
    ASSERT_TRUE(ReadUntilClose(web.browser, buffer, close, nullptr));
    EXPECT_EQ(close.CloseCode(), row.closeCode);
    EXPECT_TRUE(ReadToEnd(web.browser).empty());  // then the connection ends
  }
  EXPECT_EQ(web.door->WaitExit(), 0);
  EXPECT_GT(web.door->PeakResidentKbAtExit(), 0);
  EXPECT_LT(web.door->PeakResidentKbAtExit(), kResidentLimitKb);
  EXPECT_EQ(web.node.Log().find("visit ended: carrier lost") != std::string::npos,
            row.carrierLostInLog)
      << web.node.Log();
}

INSTANTIATE_TEST_SUITE_P(Rows, WebSocketHostile, ::testing::ValuesIn(kHostileRows),
                         [](const ::testing::TestParamInfo<HostileRow>& info) {
                           return info.param.name;
                         });

// Pings without end from a client who never reads: every one is answered, the answers do not
// pile up, and the client's leaving still ends the visit.
TEST(WebSocketHostileFlood, PingsWithoutEndFromAClientWhoNeverReadsStaySmall) {
  HandedWebDoor web;
  ASSERT_TRUE(SendAll(web.browser, UpgradeRequest()));
  std::string buffer;
  ASSERT_TRUE(ReadResponseHead(web.browser, buffer).starts_with("HTTP/1.1 101"));
  std::string pings;
  while (pings.size() < 65536) pings += ClientFrame(kPingFrame, "ping");
  EXPECT_GT(FloodFramesFor(web.browser, pings, 4s), 1u << 20);
  ASSERT_TRUE(web.door->Running());
  const long peak = PeakResidentKb(web.door->Pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kResidentLimitKb);
  // The tab closes with the pongs unread: the connection is reset.
  close(web.browser);
  web.browser = -1;
  EXPECT_EQ(web.door->WaitExit(), 0);
  EXPECT_NE(web.node.Log().find("visit ended: carrier lost"), std::string::npos) << web.node.Log();
}

// The shipped web units, without systemd: systemd-socket-activate --accept runs the exact words of
// brenvix-web@.service's ExecStart for every connection (the pool pointed at a node of the
// test's). The page loads, then a visit runs on the same pool, and the tab's closing ends it.
TEST(WebSocketActivatedExternal, TheShippedWebUnitServesThePageAndAVisit) {
  if (std::system("command -v systemd-socket-activate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-socket-activate is not installed (apt-get install systemd)";
  }
  const std::string unit = ReadWholeFile(fs::path(BRENVIX_BINARY).parent_path() / "packaging" /
                                         "systemd" / "brenvix-web@.service");
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(unit, exec, std::regex("\nExecStart=\\S+/bin/brenvix ([^\n]*)")));
  DemoNodeDir node;
  std::vector<std::string> words;
  std::istringstream split(exec[1].str());
  for (std::string word; split >> word;) {
    words.push_back(word == "/srv/brenvix/node*" ? node.path.string() : word);
  }
  const uint16_t port = FreeLoopbackPort();
  const pid_t activator = fork();
  if (activator == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> args = {"systemd-socket-activate", "-l",
                                     "127.0.0.1:" + std::to_string(port), "--accept",
                                     BRENVIX_BINARY};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{activator};
  int page = -1;
  ASSERT_TRUE(WaitUntil([&] { return (page = ConnectLoopback(port)) >= 0; }));
  ASSERT_TRUE(SendAll(page, PageRequest("/")));
  EXPECT_EQ(Body(ReadToEnd(page)), WebFile("index.html"));
  close(page);

  const int browser = ConnectLoopback(port);
  ASSERT_TRUE(SendAll(browser, UpgradeRequest()));
  std::string early;
  ASSERT_TRUE(ReadResponseHead(browser, early).starts_with("HTTP/1.1 101"));
  WebSocketRelay relay(browser, early, true);
  CallerScreen caller(relay.TakeScreenFd(), true);
  ASSERT_TRUE(ReachMainMenu(caller)) << caller.Received();
  relay.DropConnection();
  EXPECT_TRUE(WaitUntil([&] {
    return ReadWholeFile(node.path / "brenvix.log").find("visit ended: carrier lost") !=
           std::string::npos;
  })) << ReadWholeFile(node.path / "brenvix.log");
}

}  // namespace
}  // namespace brenvix
