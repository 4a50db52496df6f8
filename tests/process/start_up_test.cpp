// The door's start-up under a tight limit of open files (ulimit -n): whatever it cannot open,
// one line says so and the status is 2, never an abort.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "tests/process/door_process.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

class StartUpUnderFileLimit : public ::testing::TestWithParam<int> {};

// However few descriptors are left, the door says what failed on one line and ends with 2.
TEST_P(StartUpUnderFileLimit, OneLineAndStatusTwo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // UBSan's vptr check asks whether memory is readable through a pipe of its own: with no
  // descriptor left it reports every object as bad.
  GTEST_SKIP() << "the sanitizers need descriptors of their own; the plain build runs this";
#endif
  DemoNodeDir node;
  DoorStart start;
  start.directory = node.path;
  start.args = {"--com1", "stdio", "--console", "none", "--log", "visit.log"};
  start.openFilesLimit = static_cast<rlim_t>(GetParam());
  DoorProcess door(start);
  EXPECT_EQ(door.WaitExit(), 2) << door.Stderr();
  const std::string said = door.Stderr();
  EXPECT_EQ(said.rfind("brenvix: ", 0), 0u) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_NE(said.find("Too many open files"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(StartUp, StartUpUnderFileLimit, ::testing::Values(5, 6, 7, 8));

// --console tty on a standard output that is no terminal fails once the caller's line is open:
// one line, status 2, and the caller's line let go.
TEST(StartUp, ASysopConsoleThatIsNoTerminalEndsItAfterTheLinesOpened) {
  DemoNodeDir node;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorStart start;
  start.directory = node.path;
  start.fd3 = pair[1];
  start.args = {"--com1", "fd:3", "--console", "tty", "--log", "visit.log"};
  DoorProcess door(start);
  close(pair[1]);
  CallerScreen caller(pair[0]);
  EXPECT_TRUE(caller.UntilEnd());
  EXPECT_EQ(door.WaitExit(), 2);
  EXPECT_EQ(door.Stderr(), "brenvix: the console is no terminal\n");
}

// Started with no arguments where there is no node: the visit ends as it must (the config is
// not found), and one more line says where brenvix looked and for what.
TEST(StartUpOutsideANode, OneMoreLineNamesTheDirectoryAndBrenvixCfg) {
  const fs::path empty =
      fs::temp_directory_path() / ("brenvix-no-node-" + std::to_string(getpid()));
  fs::create_directories(empty);
  const Finished run = RunBrenvix({}, empty);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "brenvix: File not found in ReadMainConfig\nbrenvix: " + empty.string() +
                         " holds no brenvix.cfg: start brenvix in a node directory (brenvix demo "
                         "lays one out, brenvix init makes them)\n");
  // In a node the line is not there, whatever else ends the visit.
  fs::path node = empty / "node";
  fs::create_directories(node);
  std::ofstream(node / "BRENVIX.CFG") << "x\r\n";
  const Finished inNode = RunBrenvix({}, node);
  EXPECT_EQ(inNode.err.find("holds no brenvix.cfg"), std::string::npos) << inNode.err;
  fs::remove_all(empty);
}

}  // namespace
}  // namespace brenvix
