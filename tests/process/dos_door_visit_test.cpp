// Whole visits to the demo node's DOS doors on a real line: the real binary, DOSBox and the
// nasm-built programs. The caller's bytes, the menu after "q", a hang-up mid-door, two nodes at
// once, and no DOSBox left behind.
#include <gtest/gtest.h>

#include <memory>

#include "node/demo_node.h"
#include "node/dos_drive.h"
#include "tests/process/door_process.h"
#include "tests/support/loopback_port.h"
#include "tests/support/wait_until.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
namespace fs = std::filesystem;

// Why the DOS doors cannot run here, or "".
std::string MissingForDosDoors() {
  if (!FindDosBox()) return "DOSBox is not installed (tools/deps.sh installs it)";
  if (!fs::exists(DemoDoorsDir() / "UARTECHO.COM")) {
    return "nasm was not there at build time: no DOS test doors";
  }
  return "";
}

// The DOSBox processes working in `node` (DOSBox inherits the node as its directory).
std::vector<pid_t> DosBoxesIn(const fs::path& node) {
  std::vector<pid_t> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || exe.filename() != "dosbox") continue;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    if (!error && cwd == node) found.push_back(std::stoi(name));
  }
  return found;
}

class DosDoorVisit {
 public:
  explicit DosDoorVisit(const std::string& callerName = "") {
    if (!callerName.empty()) RenameCaller(callerName);
    for (int attempt = 0; attempt < 5 && !door_; ++attempt) {
      DoorStart start;
      start.directory = node.path;
      start.args = {"--com1",
                    "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",raw,charset=cp437",
                    "--console",
                    "none",
                    "--log",
                    (node.path / "visit.log").string()};
      auto door = std::make_unique<DoorProcess>(start);
      std::optional<uint16_t> port = door->ListenPort();
      if (!port) continue;
      caller = std::make_unique<CallerScreen>(ConnectLoopback(*port));
      door_ = std::move(door);
    }
  }
  DoorProcess& Door() { return *door_; }
  bool Started() const { return door_ && caller && caller->Fd() >= 0; }
  // From the first byte to the DOS door of category 4, entry `entry`, and its prompt.
  bool ReachDosDoor(const std::string& entry) {
    return ReachMainMenu(*caller) && ChooseProgram(*caller, "4", entry) && SawAfterLaunch(kPrompt);
  }
  bool SawAfterLaunch(const std::string& text) {
    return caller->Until([&] { return AfterLaunch().find(text) != std::string::npos; });
  }
  // What the caller received since the menu said it was calling the system.
  std::string AfterLaunch() const {
    const std::string& all = caller->Received();
    const std::size_t at = all.rfind("Please hold.");
    return at == std::string::npos ? "" : all.substr(at);
  }

  DemoNodeDir node;
  std::unique_ptr<CallerScreen> caller;
  static inline const std::string kPrompt = "Type keys, q to leave.\r\n";

 private:
  void RenameCaller(const std::string& name) {
    const fs::path drop = node.path / "bbs" / "door.sys";
    std::string bytes = ReadWholeFile(drop);
    bytes.replace(bytes.find("Demo Caller"), std::string("Demo Caller").size(), name);
    std::ofstream(drop, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::unique_ptr<DoorProcess> door_;
};

struct DosDoorCase {
  std::string entry;
  std::string greeting;  // the program's first words
  std::string name;      // for the test's name
};

void PrintTo(const DosDoorCase& c, std::ostream* out) { *out << c.name; }

class DosDoorExternal : public ::testing::TestWithParam<DosDoorCase> {
 protected:
  void SetUp() override {
    if (std::string missing = MissingForDosDoors(); !missing.empty()) GTEST_SKIP() << missing;
  }
};

TEST_P(DosDoorExternal, GreetsEchoesAndReturnsToTheMenuWithItsLastLine) {
  DosDoorVisit visit;
  ASSERT_TRUE(visit.Started());
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(visit.ReachDosDoor(GetParam().entry)) << caller.Received();
  EXPECT_NE(visit.AfterLaunch().find(GetParam().greeting + "Hello, Demo Caller\r\n"),
            std::string::npos)
      << visit.AfterLaunch();

  // Every byte comes back as sent, the eighth bit too; nothing but the program's bytes.
  const std::string keys = "ab\xfe\xff\x01";
  caller.Send(keys);
  ASSERT_TRUE(visit.SawAfterLaunch(DosDoorVisit::kPrompt + keys)) << visit.AfterLaunch();

  caller.Send("q");
  ASSERT_TRUE(caller.Until(MarqueeShown(caller))) << visit.AfterLaunch();
  // The door's last line reached the caller before the menu's next screen.
  const std::string after = visit.AfterLaunch();
  const std::size_t bye = after.find(DosDoorVisit::kPrompt + keys + "\r\nBye from DOS.\r\n");
  ASSERT_NE(bye, std::string::npos) << after;
  EXPECT_LT(bye, after.find("Support Shareware!"));
  EXPECT_TRUE(DosBoxesIn(visit.node.path).empty());
  EXPECT_TRUE(visit.node.Has("dosbox.log"));
  EXPECT_EQ(ReadWholeFile(visit.node.path / "dosbox.log").find("DOSBox version"), 0u);

  ASSERT_TRUE(caller.PressUntil(kAnyKey, TitleShown(caller)));
  ASSERT_TRUE(caller.PressUntil(kAnyKey, MainMenuShown(caller)));
  ASSERT_TRUE(QuitFromMainMenu(caller));
  EXPECT_EQ(visit.Door().WaitExit(), 0);
}

TEST_P(DosDoorExternal, HangUpInTheDoorStopsDosBoxAndEndsTheVisitAsCarrierLost) {
  DosDoorVisit visit;
  ASSERT_TRUE(visit.Started());
  ASSERT_TRUE(visit.ReachDosDoor(GetParam().entry)) << visit.caller->Received();
  ASSERT_EQ(DosBoxesIn(visit.node.path).size(), 1u);
  const auto hungUp = std::chrono::steady_clock::now();
  visit.caller->Hangup();

  EXPECT_TRUE(WaitUntil([&] { return DosBoxesIn(visit.node.path).empty(); }));
  // How long DOSBox outlived the caller (bench/README.md has the figures).
  RecordProperty("dosbox_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - hungUp)
                                      .count()));
  EXPECT_EQ(visit.Door().WaitExit(), 0);
  EXPECT_NE(visit.node.Log().find("carrier lost on COM1"), std::string::npos) << visit.node.Log();
  // dosdoor heard the hang-up itself and stopped DOSBox (the launcher's SIGKILL would say 137).
  EXPECT_NE(visit.node.Log().find("brenvix\", exit status 129"), std::string::npos)
      << visit.node.Log();
  EXPECT_TRUE(DosBoxesIn(visit.node.path).empty());
  // dosdoor's private directory went with it.
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind("brenvix-dosdoor-", 0) != 0) continue;
    std::error_code error;
    EXPECT_FALSE(fs::exists(entry.path() / "dosbox.conf", error) &&
                 ReadWholeFile(entry.path() / "dosbox.conf").find(visit.node.path.string()) !=
                     std::string::npos)
        << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(DemoNode, DosDoorExternal,
                         ::testing::Values(DosDoorCase{"1", "UART door. ", "UartEcho"},
                                           DosDoorCase{"2", "INT 14h door. ", "Int14Echo"}),
                         [](const ::testing::TestParamInfo<DosDoorCase>& info) {
                           return info.param.name;
                         });

// The port in the configuration of the dosdoor working for `node`, once it has one.
std::optional<uint16_t> DosDoorPortFor(const fs::path& node) {
  std::optional<uint16_t> port;
  WaitUntil([&] {
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::temp_directory_path(), error)) {
      if (entry.path().filename().string().rfind("brenvix-dosdoor-", 0) != 0) continue;
      const std::string config = ReadWholeFile(entry.path() / "dosbox.conf");
      const std::size_t at = config.find("port:");
      if (config.find(node.string()) == std::string::npos || at == std::string::npos) continue;
      port = static_cast<uint16_t>(std::stoi(config.substr(at + 5)));
      return true;
    }
    return false;
  });
  return port;
}

TEST(DosDoorPortExternal, AStrangerOnTheLoopbackPortIsShutOutAndTheDoorStillWorks) {
  if (std::string missing = MissingForDosDoors(); !missing.empty()) GTEST_SKIP() << missing;
  DosDoorVisit visit;
  ASSERT_TRUE(visit.Started());
  ASSERT_TRUE(ReachMainMenu(*visit.caller) && ChooseProgram(*visit.caller, "4", "1"));
  // Somebody else on this host connects first: DOSBox connects only once the door's DTR rises.
  std::optional<uint16_t> port = DosDoorPortFor(visit.node.path);
  ASSERT_TRUE(port);
  const int stranger = ConnectLoopback(*port);
  ASSERT_GE(stranger, 0);
  SendAll(stranger, "q");  // would end the door at once, were it let through
  char byte = 0;
  pollfd in{stranger, POLLIN, 0};
  ASSERT_EQ(poll(&in, 1, 10000), 1);
  EXPECT_LE(read(stranger, &byte, 1), 0);  // closed (or reset) without a word
  close(stranger);
  ASSERT_TRUE(visit.SawAfterLaunch(DosDoorVisit::kPrompt));
  visit.caller->Send("k");
  EXPECT_TRUE(visit.SawAfterLaunch(DosDoorVisit::kPrompt + "k"));
  EXPECT_EQ(visit.AfterLaunch().find("Bye from DOS."), std::string::npos);
}

TEST(DosDoorConfigExternal, TheSysopsAutoexecLinesRunBeforeTheDoor) {
  if (std::string missing = MissingForDosDoors(); !missing.empty()) GTEST_SKIP() << missing;
  DosDoorVisit visit;
  ASSERT_TRUE(visit.Started());
  // Where a FOSSIL driver would load: on C:, before the door, its output kept off the line.
  std::ofstream(visit.node.path / "extra.conf", std::ios::binary)
      << "[autoexec]\necho loaded>LOADED.TXT\n[serial]\nserial1=dummy\n";
  std::ofstream(visit.node.path / "4exe1.bat", std::ios::binary)
      << "@ECHO OFF\r\nbrenvix dosdoor --config extra.conf -- UARTECHO.COM %1\r\n";
  ASSERT_TRUE(visit.ReachDosDoor("1")) << visit.AfterLaunch();
  EXPECT_EQ(ReadWholeFile(visit.node.path / "LOADED.TXT"), "loaded\r\n");
  visit.caller->Send("q");
  EXPECT_TRUE(visit.SawAfterLaunch("Bye from DOS.\r\n"));
}

TEST(DosDoorTwoNodesExternal, RunAtOnceEachOnItsOwnLine) {
  if (std::string missing = MissingForDosDoors(); !missing.empty()) GTEST_SKIP() << missing;
  DosDoorVisit first("Ann Smith");
  DosDoorVisit second("Bob Jones");
  ASSERT_TRUE(first.Started() && second.Started());
  ASSERT_TRUE(first.ReachDosDoor("1"));
  ASSERT_TRUE(second.ReachDosDoor("1"));
  EXPECT_NE(first.AfterLaunch().find("Hello, Ann Smith\r\n"), std::string::npos);
  EXPECT_NE(second.AfterLaunch().find("Hello, Bob Jones\r\n"), std::string::npos);
  ASSERT_EQ(DosBoxesIn(first.node.path).size(), 1u);
  ASSERT_EQ(DosBoxesIn(second.node.path).size(), 1u);

  first.caller->Send("111");
  second.caller->Send("222");
  ASSERT_TRUE(first.SawAfterLaunch(DosDoorVisit::kPrompt + "111"));
  ASSERT_TRUE(second.SawAfterLaunch(DosDoorVisit::kPrompt + "222"));
  EXPECT_EQ(first.AfterLaunch().find('2'), std::string::npos);
  EXPECT_EQ(second.AfterLaunch().find('1'), std::string::npos);
  first.caller->Send("q");
  second.caller->Send("q");
  EXPECT_TRUE(first.SawAfterLaunch("Bye from DOS.\r\n"));
  EXPECT_TRUE(second.SawAfterLaunch("Bye from DOS.\r\n"));
  EXPECT_TRUE(WaitUntil(
      [&] { return DosBoxesIn(first.node.path).empty() && DosBoxesIn(second.node.path).empty(); }));
}

}  // namespace
}  // namespace brenvix
