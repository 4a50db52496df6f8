#include "door/launcher.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "line/line_backend.h"
#include "node/event_log.h"
#include "tests/line/line_test_support.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

class LaunchOnLine : public ::testing::Test {
 protected:
  void SetUp() override {
    uart.SetPacing(false);
    OpenListenPair(pair, uart, false);
    setup.line = [this] { return pair.line.get(); };
    setup.hangUpGrace = std::chrono::milliseconds(200);
  }
  int Run(const std::string& program, std::vector<std::string> arguments) {
    LaunchRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.directory = directory.path();
    return LaunchProcess(request, setup);
  }
  Uart8250 uart{38400};
  ListenPair pair;
  LauncherSetup setup;
  TempDir directory{"launch"};
};

TEST_F(LaunchOnLine, ProgramTalksToTheCallerThenTheLineComesBack) {
  auto running = std::async(std::launch::async, [&] { return Run("/usr/bin/head", {"-c", "5"}); });
  // Keys typed before the program has the line are the menu's, as on a real line.
  if (!WaitUntil([&] { return pair.line->HandedOver(); })) shutdown(pair.client, SHUT_RDWR);
  WriteAll(pair.client, "hello");
  EXPECT_EQ(ReadBytes(pair.client, 5), "hello");  // no echo, no translation: a plain line
  EXPECT_EQ(running.get(), 0);
  WriteAll(pair.client, "x");
  EXPECT_EQ(ReadUart(uart, 1), "x");
  EXPECT_TRUE(pair.line->CarrierUp());
}

TEST_F(LaunchOnLine, ArgumentsAreWordsAndTheDirectoryIsTheNode) {
  // A shell would expand these; the program gets them as they are.
  EXPECT_EQ(Run("/usr/bin/printf", {"[%s][%s]", "$HOME *", "a;b"}), 0);
  std::string words = "[$HOME *][a;b]";
  EXPECT_EQ(ReadBytes(pair.client, words.size()), words);
  EXPECT_EQ(Run("/bin/pwd", {}), 0);
  std::string expected = std::filesystem::canonical(directory.path()).string() + "\n";
  EXPECT_EQ(ReadBytes(pair.client, expected.size()), expected);
}

TEST_F(LaunchOnLine, ExitStatusOrMinusOneWhenItCannotStart) {
  EXPECT_EQ(Run("/bin/false", {}), 1);
  EXPECT_EQ(Run((directory.path() / "missing").string(), {}), -1);
  std::ofstream(directory.path() / "plain.txt") << "not a program\n";
  EXPECT_EQ(Run((directory.path() / "plain.txt").string(), {}), -1);
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST_F(LaunchOnLine, RedirectionsAreFilesInTheNode) {
  LaunchRequest request;
  request.program = "/usr/bin/printf";
  request.arguments = {"one"};
  request.directory = directory.path();
  request.outputFile = "out.txt";
  EXPECT_EQ(LaunchProcess(request, setup), 0);
  request.arguments = {"two"};
  request.appendOutput = true;
  EXPECT_EQ(LaunchProcess(request, setup), 0);
  EXPECT_EQ(FileText(directory.path() / "out.txt"), "onetwo");

  request.program = "/bin/cat";
  request.arguments = {};
  request.inputFile = "out.txt";
  request.outputFile = "copy.txt";
  request.appendOutput = false;
  EXPECT_EQ(LaunchProcess(request, setup), 0);
  EXPECT_EQ(FileText(directory.path() / "copy.txt"), "onetwo");

  request.inputFile = "absent.txt";
  EXPECT_EQ(LaunchProcess(request, setup), -1);

  // Nothing of it went to the caller.
  EXPECT_EQ(Run("/usr/bin/printf", {"end"}), 0);
  EXPECT_EQ(ReadBytes(pair.client, 3), "end");
}

TEST_F(LaunchOnLine, HangUpEndsTheProgram) {
  auto running = std::async(std::launch::async, [&] { return Run("/bin/sleep", {"60"}); });
  shutdown(pair.client, SHUT_RDWR);
  EXPECT_EQ(running.get(), 128 + SIGHUP);
  EXPECT_FALSE(pair.line->CarrierUp());
}

TEST_F(LaunchOnLine, AProgramIgnoringTheHangUpIsTerminated) {
  // The shell ignores SIGHUP, says so, then becomes sleep (which keeps ignoring it). nohup would
  // print its notice before it ignores the signal: a hang-up right after the notice killed it.
  auto running = std::async(std::launch::async, [&] {
    return Run("/bin/sh", {"-c", "trap '' HUP; echo ignoring; exec sleep 60"});
  });
  EXPECT_EQ(ReadBytes(pair.client, 8), "ignoring");
  shutdown(pair.client, SHUT_RDWR);
  EXPECT_EQ(running.get(), 128 + SIGTERM);
}

// What the program leaves running is gone by the time the launch returns: a background child
// in its session, and one that made a session of its own and was left by its parent.
TEST_F(LaunchOnLine, WhatTheProgramLeftRunningHasEndedWhenTheLaunchReturns) {
  EXPECT_EQ(Run("/bin/sh", {"-c",
                            "sleep 1000 & echo $! > session.pid; "
                            "setsid sh -c 'sleep 1000 & echo $! > own.pid'; exit 3"}),
            3);
  for (const char* name : {"session.pid", "own.pid"}) {
    const std::string text = FileText(directory.path() / name);
    ASSERT_FALSE(text.empty()) << name;
    const pid_t pid = std::stoi(text);
    const bool gone = kill(pid, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << name;
    if (!gone) kill(pid, SIGKILL);
  }
}

// Should the reaper itself be killed, the program dies with it and the visit goes on.
TEST_F(LaunchOnLine, AKilledReaperTakesTheProgramAlongAndTheLaunchEnds) {
  auto running = std::async(std::launch::async, [&] {
    return Run("/bin/sh", {"-c", "echo $$ $PPID > pids; exec sleep 1000"});
  });
  pid_t program = 0, reaper = 0;
  // The program runs and the door has heard so (it has handed the line over): the program can
  // write its pids before the reaper tells the door it started.
  ASSERT_TRUE(WaitUntil([&] {
    std::istringstream(FileText(directory.path() / "pids")) >> program >> reaper;
    return reaper > 0 && pair.line->HandedOver();
  }));
  kill(reaper, SIGKILL);
  EXPECT_EQ(running.get(), 128 + SIGKILL);
  // Ended (whoever it was left to may not have reaped it yet).
  EXPECT_TRUE(WaitUntil([&] {
    const std::string stat = FileText("/proc/" + std::to_string(program) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }));
}

TEST(LaunchLocal, UsesTheSysopTerminalBetweenTheHooks) {
  TempDir directory{"launch"};
  std::vector<std::string> calls;
  LauncherSetup setup;
  setup.beforeLaunch = [&] { calls.push_back("before"); };
  setup.afterLaunch = [&] { calls.push_back("after"); };
  const auto path = directory.path() / "launch.log";
  {
    EventLog log(path);
    setup.log = &log;
    LaunchRequest request;
    request.program = "/bin/true";
    request.arguments = {"2400", "1"};
    request.directory = directory.path();
    EXPECT_EQ(LaunchProcess(request, setup), 0);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "after"}));
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("launch \"/bin/true\" \"2400\" \"1\""), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("launch ended \"/bin/true\", exit status 0"), std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace brenvix
