// A pool of nodes behind one line: every door process takes the first node whose lock is free and
// holds it for its visit; a caller who finds every node busy hears one line. Each busy node here
// is held by a real running visit of the real binary.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>

#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// DIR/node1..nodeN laid out by the real `brenvix init`, removed afterwards.
struct Pool {
  TempDir temp{"pool"};
  const fs::path dir = temp.path();
  explicit Pool(int nodes) {
    DoorStart start;
    start.directory = dir;
    start.args = {"init", dir.string(), "--nodes", std::to_string(nodes)};
    DoorProcess init(start);
    EXPECT_EQ(init.WaitExit(), 0) << init.Stderr();
  }
  fs::path Node(int n) const { return dir / ("node" + std::to_string(n)); }
  std::string Pattern() const { return (dir / "node*").string(); }
  // The node whose log says a visit started there, 0 while none has.
  int VisitStartedIn(int nodes, int visits = 1) const {
    for (int n = 1; n <= nodes; ++n) {
      const std::string log = ReadWholeFile(Node(n) / "brenvix.log");
      const std::string mark = "visit start (log 1) in \"" + Node(n).string() + "\"";
      int count = 0;
      for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
        ++count;
      if (count >= visits) return n;
    }
    return 0;
  }
};

// One caller on a socket pair, the door's end handed over as descriptor 3.
struct PooledVisit {
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<CallerScreen> caller;
  explicit PooledVisit(const Pool& pool, const std::string& log = "brenvix.log") {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DoorStart start;
    start.directory = pool.dir;
    start.fd3 = pair[1];
    start.args = {"--node-pool", pool.Pattern(), "--com1", "fd:3",
                  "--console",   "none",         "--log",  log};
    door = std::make_unique<DoorProcess>(start);
    close(pair[1]);
    caller = std::make_unique<CallerScreen>(pair[0]);
  }
  // The visit has begun: its node is locked.
  bool Running() { return caller->Until(MarqueeShown(*caller)); }
};

TEST(NodePool, EachVisitTakesTheFirstFreeNodeAndACallerBeyondHearsAllBusy) {
  Pool pool(3);
  std::vector<std::unique_ptr<PooledVisit>> visits;
  // 0, 1 and 2 nodes busy: node1, node2, node3 in turn.
  for (int busy = 0; busy < 3; ++busy) {
    visits.push_back(std::make_unique<PooledVisit>(pool));
    ASSERT_TRUE(visits.back()->Running()) << visits.back()->door->Stderr();
    EXPECT_TRUE(ReadWholeFile(pool.Node(busy + 1) / "brenvix.log").find("visit start") !=
                std::string::npos)
        << "with " << busy << " node(s) busy";
    for (int other = busy + 2; other <= 3; ++other) {
      EXPECT_FALSE(fs::exists(pool.Node(other) / "brenvix.log")) << "node" << other;
    }
  }

  // All busy: one line, the connection closed, exit status 0, one line in the pool's log.
  PooledVisit late(pool);
  EXPECT_TRUE(late.caller->UntilEnd());
  EXPECT_EQ(late.caller->Received(), "All nodes are busy, call back soon\r\n");
  late.caller->Hangup();
  EXPECT_EQ(late.door->WaitExit(), 0) << late.door->Stderr();
  const std::string poolLog = ReadWholeFile(pool.dir / "brenvix.log");
  EXPECT_NE(poolLog.find("all nodes busy in " + pool.Pattern()), std::string::npos) << poolLog;
  EXPECT_EQ(std::count(poolLog.begin(), poolLog.end(), '\n'), 1);
  // The busy caller touched no node.
  for (int n = 1; n <= 3; ++n) {
    const std::string log = ReadWholeFile(pool.Node(n) / "brenvix.log");
    EXPECT_EQ(log.find("visit start (log 1)"), log.rfind("visit start (log 1)")) << "node" << n;
  }
  for (auto& visit : visits) EXPECT_TRUE(visit->Running());  // still at their menus
}

// Natural order, not the glob's: node2 comes before node10.
TEST(NodePool, WithNode2AndNode10FreeTheVisitRunsInNode2) {
  Pool pool(10);
  for (int n : {1, 3, 4, 5, 6, 7, 8, 9}) fs::remove_all(pool.Node(n));
  PooledVisit visit(pool);
  ASSERT_TRUE(visit.Running()) << visit.door->Stderr();
  EXPECT_EQ(pool.VisitStartedIn(10), 2);
  EXPECT_FALSE(fs::exists(pool.Node(10) / "brenvix.log"));
}

TEST(NodePool, TheSysopsBusyFileIsWhatTheCallerHears) {
  Pool pool(1);
  std::ofstream(pool.dir / "busy.txt") << "Node full.\nTry at 9 pm!\n";
  PooledVisit first(pool);
  ASSERT_TRUE(first.Running());
  PooledVisit late(pool);
  EXPECT_TRUE(late.caller->UntilEnd());
  EXPECT_EQ(late.caller->Received(), "Node full.\r\nTry at 9 pm!\r\n");
  late.caller->Hangup();
  EXPECT_EQ(late.door->WaitExit(), 0);
}

// busy.txt as something other than the sysop's text: a FIFO nobody writes (which would hang
// the door in open), a link to a file the caller must not read. The caller hears the usual line
// and the log says why the file was passed over.
struct BusyFileCase {
  const char* name;
  std::function<void(const fs::path& file, const fs::path& secret)> plant;
  std::string why;
};

void PrintTo(const BusyFileCase& c, std::ostream* os) { *os << c.name; }

class NodePoolBusyFile : public ::testing::TestWithParam<BusyFileCase> {};

TEST_P(NodePoolBusyFile, IsPassedOverAndTheCallerHearsTheUsualLine) {
  Pool pool(1);
  const fs::path secret = pool.dir / "secret.txt";
  std::ofstream(secret) << "root:the-hash:19000:0:99999:7:::\n";
  GetParam().plant(pool.dir / "busy.txt", secret);
  PooledVisit first(pool);
  ASSERT_TRUE(first.Running());
  PooledVisit late(pool);
  EXPECT_TRUE(late.caller->UntilEnd());
  EXPECT_EQ(late.caller->Received(), "All nodes are busy, call back soon\r\n");
  late.caller->Hangup();
  EXPECT_EQ(late.door->WaitExit(), 0) << late.door->Stderr();
  const std::string log = ReadWholeFile(pool.dir / "brenvix.log");
  EXPECT_NE(
      log.find("busy text not used: " + (pool.dir / "busy.txt").string() + ": " + GetParam().why),
      std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(NodePool, NodePoolBusyFile,
                         ::testing::Values(BusyFileCase{"Fifo",
                                                        [](const fs::path& file, const fs::path&) {
                                                          ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
                                                        },
                                                        "not a regular file"},
                                           BusyFileCase{
                                               "Symlink",
                                               [](const fs::path& file, const fs::path& secret) {
                                                 fs::create_symlink(secret, file);
                                               },
                                               "Too many levels of symbolic links"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A node whose lock file cannot be opened is passed over with a word saying which and why; when
// no node can be used, the log says so rather than "all nodes busy".
TEST(NodePool, NodesThatCannotBeUsedAreNamedAndNeverCalledBusy) {
  Pool pool(2);
  fs::create_directory(pool.Node(1) / "brenvix.lck");               // no file to lock
  fs::create_symlink("/etc/passwd", pool.Node(2) / "brenvix.lck");  // not followed
  PooledVisit caller(pool);
  EXPECT_TRUE(caller.caller->UntilEnd());
  EXPECT_EQ(caller.caller->Received(), "All nodes are busy, call back soon\r\n");
  caller.caller->Hangup();
  EXPECT_EQ(caller.door->WaitExit(), 2);
  const std::string log = ReadWholeFile(pool.dir / "brenvix.log");
  EXPECT_NE(log.find("node " + pool.Node(1).string() + " cannot be used: cannot open " +
                     (pool.Node(1) / "brenvix.lck").string() + ": Is a directory"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("node " + pool.Node(2).string() + " cannot be used: cannot open " +
               (pool.Node(2) / "brenvix.lck").string() + ": Too many levels of symbolic links"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("no node in " + pool.Pattern() + " can be used"), std::string::npos) << log;
  EXPECT_EQ(log.find("all nodes busy"), std::string::npos) << log;

  // With one node usable again, the caller gets it, and the other is still named.
  fs::remove(pool.Node(2) / "brenvix.lck");
  PooledVisit next(pool);
  ASSERT_TRUE(next.Running()) << next.door->Stderr();
  EXPECT_EQ(pool.VisitStartedIn(2), 2);
  EXPECT_TRUE(next.door->WaitForStderr("node " + pool.Node(1).string() + " cannot be used"));
}

// A log that cannot be opened (here a directory in its place) does not leave the caller
// without a word: the busy line goes out, then the door says what failed.
TEST(NodePool, ABusyCallerIsToldEvenWhenTheLogCannotBeWritten) {
  Pool pool(1);
  PooledVisit first(pool);
  ASSERT_TRUE(first.Running());
  fs::create_directory(pool.dir / "no-log");
  PooledVisit late(pool, "no-log");
  EXPECT_TRUE(late.caller->UntilEnd());
  EXPECT_EQ(late.caller->Received(), "All nodes are busy, call back soon\r\n");
  late.caller->Hangup();
  EXPECT_EQ(late.door->WaitExit(), 2);
  EXPECT_NE(late.door->Stderr().find("no-log"), std::string::npos) << late.door->Stderr();
}

// A door32: line under a busy pool is the line its DOOR32.SYS names, resolved as a visit would
// resolve it: a socket's caller hears the busy line, a local caller is nobody to tell (and
// keeps no door waiting), and a fault names the line as a visit's would.
TEST(NodePool, ABusyDoor32CallerIsToldOnTheLineItsDropFileNames) {
  Pool pool(1);
  PooledVisit first(pool);
  ASSERT_TRUE(first.Running());
  const fs::path dropFile = pool.dir / "door32.sys";
  struct Row {
    std::string name;
    std::string dropText;  // empty: no DOOR32.SYS at all
    bool socket;
    int status;
    std::string err;
  };
  const std::string line = "door32:" + dropFile.string();
  const std::vector<Row> rows = {
      {"telnet socket", "2\r\n3\r\n", true, 0,
       "brenvix: all nodes busy in " + pool.Pattern() + "\n"},
      {"local caller", "0\r\n0\r\n", false, 0,
       "brenvix: all nodes busy in " + pool.Pattern() + "\n"},
      {"no drop file", "", false, 2,
       "brenvix: --com1 " + line + ": cannot read it: No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove(dropFile, ignored);
    if (!row.dropText.empty()) std::ofstream(dropFile, std::ios::binary) << row.dropText;
    int pair[2] = {-1, -1};
    if (row.socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    DoorStart start;
    start.directory = pool.dir;
    start.fd3 = pair[1];
    start.args = {"--node-pool", pool.Pattern(), "--com1", line, "--console", "none"};
    DoorProcess door(start);
    if (row.socket) {
      close(pair[1]);
      CallerScreen caller(pair[0]);
      EXPECT_TRUE(caller.UntilEnd());
      EXPECT_EQ(caller.Received(), "All nodes are busy, call back soon\r\n");
      caller.Hangup();
    }
    EXPECT_EQ(door.WaitExit(), row.status);
    EXPECT_EQ(door.Stderr(), row.err);
  }
  EXPECT_TRUE(first.Running());
}

TEST(NodePool, ACrashedVisitsNodeIsFreeAgain) {
  Pool pool(2);
  PooledVisit first(pool);
  ASSERT_TRUE(first.Running());
  PooledVisit second(pool);
  ASSERT_TRUE(second.Running());
  ASSERT_TRUE(fs::exists(pool.Node(2) / "brenvix.log"));

  kill(first.door->Pid(), SIGKILL);
  EXPECT_EQ(first.door->WaitExit(), 128 + SIGKILL);

  // The kernel let go of node1's lock with the process: the next caller gets node1, not "busy".
  PooledVisit third(pool);
  ASSERT_TRUE(third.Running()) << third.caller->Received();
  EXPECT_EQ(pool.VisitStartedIn(1, 2), 1);
}

TEST(NodePool, APatternThatNamesNoNodeIsAnError) {
  Pool pool(1);
  DoorStart start;
  start.directory = pool.dir;
  start.args = {"--node-pool", (pool.dir / "nothing*").string(), "--com1", "stdio"};
  DoorProcess door(start);
  EXPECT_EQ(door.WaitExit(), 2);
  EXPECT_NE(door.Stderr().find("no node directory matches"), std::string::npos) << door.Stderr();
}

// What the shipped socket unit does, without systemd: systemd-socket-activate --accept hands
// each connection to a door process of its own as descriptor 3.
TEST(NodePoolExternal,
     SocketActivationWithAcceptGivesThreeCallersThreeNodesAndTellsTheFourthAllBusy) {
  if (std::system("command -v systemd-socket-activate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-socket-activate is not installed (apt-get install systemd)";
  }
  Pool pool(3);
  const uint16_t port = FreeLoopbackPort();
  pid_t activator = fork();
  if (activator == 0) {
    if (chdir(pool.dir.c_str()) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const std::string pattern = pool.Pattern();
    execlp("systemd-socket-activate", "systemd-socket-activate", "-l", listen.c_str(), "--accept",
           BRENVIX_BINARY, "--node-pool", pattern.c_str(), "--com1", "fd:3,telnet", "--console",
           "none", "--log", "brenvix.log", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto connectToActivator = [&] {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = ConnectLoopback(port);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fd;
  };
  std::vector<std::unique_ptr<CallerScreen>> callers;
  for (int n = 1; n <= 3; ++n) {
    const int fd = connectToActivator();
    ASSERT_GE(fd, 0);
    callers.push_back(std::make_unique<CallerScreen>(fd));
  }
  // All three at once: every one reaches the door's first screen, each in a node of its own.
  for (auto& caller : callers) EXPECT_TRUE(caller->Until(MarqueeShown(*caller)));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(ReadWholeFile(pool.Node(n) / "brenvix.log").find("visit start"), std::string::npos)
        << "node" << n;
  }
  CallerScreen fourth(connectToActivator());
  EXPECT_TRUE(fourth.UntilEnd());
  EXPECT_EQ(fourth.Received(), "All nodes are busy, call back soon\r\n");

  // Hanging up ends each visit as a carrier loss.
  for (auto& caller : callers) caller->Hangup();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int ended = 0;
  while (ended < 3 && std::chrono::steady_clock::now() < deadline) {
    ended = 0;
    for (int n = 1; n <= 3; ++n) {
      ended += ReadWholeFile(pool.Node(n) / "brenvix.log").find("visit ended: carrier lost") !=
               std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ended, 3);
  kill(activator, SIGTERM);
  waitpid(activator, nullptr, 0);
}

}  // namespace
}  // namespace brenvix
