// Faults from outside at every point of a visit: the caller hanging up at each screen and at
// many bytes inside the marquee and the farewell, a door that fills the disk, a start-time file
// that cannot be removed. Every visit must end by itself, give the port back and leave on disk
// exactly what its ending leaves.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "caller_texts.h"
#include "visit_harness.h"
#include "visit_script.h"

extern char** environ;

namespace brenvix::testing {
namespace {

const std::string kHangUpMessage = "They Dropped Carrier On You!";
const std::string kStartDate = "12-22-2026";

const std::vector<std::string> kToALaunch = With(kPastTitle, {"2", "\r", "3", "\r"});

// When the modem drops the carrier, relative to the byte that satisfied the condition.
enum class Moment {
  kRightAfterTheByte,  // before the driver looks at the carrier again
  kBeforeTheNextByte,  // the driver has seen the byte out with the carrier up
};

// The caller's modem, which hangs up once the bytes received so far satisfy a condition; nothing
// sent after that reaches the caller. Until then everything goes on to the harness's caller.
class HangingUpLine {
 public:
  using When = std::function<bool(const std::string& received)>;

  void Plug(VisitHarness& h, When when, Moment moment = Moment::kRightAfterTheByte) {
    harness_ = &h;
    when_ = std::move(when);
    moment_ = moment;
    h.Caller().OnEachByte([this](uint8_t) { return BeforeByte(); },
                          [this](uint8_t byte) { AfterByte(byte); });
  }

  // The modem is not the UART's own thread: it drops the line from its side, and the byte on
  // its way finds the carrier gone.
  void HangUp() {
    hungUp_ = true;
    std::thread([this] { harness_->CallerHangsUp(); }).join();
  }
  bool HungUp() const { return hungUp_; }
  // What the driver still sent once the line was down.
  std::size_t LostBytes() const { return lostBytes_; }

 private:
  bool BeforeByte() {
    if (!hungUp_ && moment_ == Moment::kBeforeTheNextByte && when_(received_)) HangUp();
    if (hungUp_) ++lostBytes_;
    return !hungUp_;
  }
  void AfterByte(uint8_t byte) {
    received_ += static_cast<char>(byte);
    if (moment_ == Moment::kRightAfterTheByte && when_(received_)) HangUp();
  }

  VisitHarness* harness_ = nullptr;
  When when_ = [](const std::string&) { return false; };
  Moment moment_ = Moment::kRightAfterTheByte;
  std::string received_;
  std::atomic<bool> hungUp_{false};
  std::atomic<std::size_t> lostBytes_{0};
};

// Hang up once `text` has arrived in full for the `nth` time.
HangingUpLine::When AfterReceiving(const std::string& text, int nth = 1) {
  return [text, nth, seen = 0](const std::string& received) mutable {
    if (!received.ends_with(text)) return false;
    return ++seen == nth;
  };
}

// Hang up once `count` bytes have arrived after the first `anchor`.
HangingUpLine::When BytesAfter(const std::string& anchor, std::size_t count) {
  return [anchor, count, base = std::optional<std::size_t>()](const std::string& received) mutable {
    if (!base && received.ends_with(anchor)) base = received.size();
    return base && received.size() == *base + count;
  };
}

// One visit whose line is the hanging-up modem; the line outlives the harness's visit thread.
struct FaultyVisit {
  HangingUpLine line;
  VisitHarness h;
};

// A real program for the launches: the node's door, run to its end by the launcher.
void InstallRealDoor(VisitHarness& h) {
  h.WriteFile("door", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(h.Node() / "door", std::filesystem::perms::owner_all);
  h.WriteFile("2exe3.bat", "@ECHO OFF\r\ndoor %1 %2\r\n");
  h.onLaunch = [](const LaunchRequest& request) {
    std::vector<std::string> args = {request.program.string()};
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
}

bool NoChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

struct Leftovers {
  bool dropCopy;
  bool startTime;
  bool dtr;
  bool carrierLost;  // ended by the carrier-loss handler (else the ending it was on completed)
};

const Leftovers kCarrierLossRow = {true, true, false, true};

// How a visit that ended by itself left the node, the line and the local screen.
script::Script Ending(const Leftovers& want) {
  using namespace script;
  Script steps = {VisitEnds{0}, Port{PortState::kClosed},
                  FileThereOrGone(want.dropCopy, "door.sys"),
                  FileThereOrGone(want.startTime, "time.sav"), LineDtr{want.dtr}};
  if (want.carrierLost) {
    steps.push_back(LocalRowShows{10, kHangUpMessage});
    steps.push_back(ClockDate{kStartDate});
  } else {
    steps.push_back(LocalRowLacks{10, kHangUpMessage});
  }
  // Scratch files live only within the step that made them.
  return steps + Script{FileGone{"coopy.bat"}, FileGone{"com.cfg"}, FileGone{"time.dat"},
                        FileThere{"bbs/door.sys"}};
}

void ExpectEnding(VisitHarness& h, const Leftovers& want) { script::Run(h, Ending(want)); }

struct ScreenCase {
  const char* name;
  std::vector<std::string> keys;
  std::function<HangingUpLine::When()> when;
  std::size_t launches;
  std::string minutes = "60";
  Moment moment = Moment::kRightAfterTheByte;
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class HangUpAtEachScreen : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(HangUpAtEachScreen, EndsAsCarrierLossAndLeavesTheFiles) {
  const ScreenCase& c = GetParam();
  FaultyVisit run;
  VisitHarness& h = run.h;
  h.WriteNode(DoorSys("COM1:", "2400", c.minutes));
  InstallRealDoor(h);
  h.onLaunch = [door = h.onLaunch, &h](const LaunchRequest& request) {
    door(request);
    h.SetDate(2026, 12, 23);  // midnight passed while the door ran
  };
  run.line.Plug(h, c.when(), c.moment);
  h.Keys(c.keys);
  h.Start();
  ExpectEnding(h, kCarrierLossRow);
  EXPECT_TRUE(run.line.HungUp());
  EXPECT_EQ(h.Launches().size(), c.launches);
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Visit, HangUpAtEachScreen,
    ::testing::Values(
        ScreenCase{"FirstSplash", {}, [] { return BytesAfter("", 1); }, 0},
        ScreenCase{"Marquee", {}, [] { return BytesAfter(kSplash, 1); }, 0},
        ScreenCase{"Title", {" "}, [] { return AfterReceiving("\x1b[10;29f"); }, 0},
        ScreenCase{"MainMenu", kPastTitle, [] { return AfterReceiving(kMainPrompt); }, 0},
        ScreenCase{"MainMenuHalfTyped", With(kPastTitle, {"2"}),
                   [] { return AfterReceiving(kMainPrompt + "2"); }, 0},
        ScreenCase{"CategoryMenu", With(kPastTitle, {"2", "\r"}),
                   [] { return AfterReceiving(kCategoryPrompt); }, 0},
        ScreenCase{"CallingTheSystem", kToALaunch, [] { return AfterReceiving("\x1b[10;28fC"); },
                   0},
        ScreenCase{"PleaseHold", kToALaunch, [] { return AfterReceiving("Please hold."); }, 0},
        // The texts are out, the door is called: only the next cycle's splash finds the line gone.
        ScreenCase{"PleaseHoldThenTheDoor", kToALaunch,
                   [] { return AfterReceiving("Please hold."); }, 1, "60",
                   Moment::kBeforeTheNextByte},
        ScreenCase{"SplashAfterTheDoor", kToALaunch,
                   [] { return AfterReceiving("Please hold.\x1b"); }, 1},
        ScreenCase{"MenuAfterTheDoor", With(kToALaunch, kPastTitle),
                   [] { return AfterReceiving(kMainPrompt, 2); }, 1},
        ScreenCase{"LowTimeWarning", {}, [] { return AfterReceiving("Hey, you're"); }, 0, "5"},
        ScreenCase{"TimeUpSupportText",
                   {" "},
                   [] { return AfterReceiving("Support shareware"); },
                   0,
                   "5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Visit, AHangUpWhileTheDoorRunsEndsTheVisitWhenItReturns) {
  FaultyVisit run;
  VisitHarness& h = run.h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  InstallRealDoor(h);
  h.onLaunch = [door = h.onLaunch, &run](const LaunchRequest& request) {
    run.line.HangUp();
    door(request);
  };
  run.line.Plug(h, [](const std::string&) { return false; });
  h.Keys(With(kToALaunch, kPastTitle));
  h.Start();
  ExpectEnding(h, kCarrierLossRow);
  EXPECT_EQ(h.Launches().size(), 1u);
  EXPECT_TRUE(NoChildLeft());
  EXPECT_TRUE(h.Caller().Received().ends_with("Please hold."));
  // The next cycle's splash found the line gone; the goodbye was tried, a byte a text.
  EXPECT_GE(run.line.LostBytes(), 3u);
  EXPECT_LE(run.line.LostBytes(), 8u);
}

TEST(Visit, AHangUpAtAnyByteOfTheMarqueeEndsTheVisit) {
  for (std::size_t n : {1, 2, 3, 5, 8, 9, 10, 16, 17, 31, 64, 100, 257, 500, 1000, 2000, 4000}) {
    SCOPED_TRACE("hang-up after marquee byte " + std::to_string(n));
    FaultyVisit run;
    VisitHarness& h = run.h;
    h.WriteNode(DoorSys("COM1:", "2400", "60"));
    run.line.Plug(h, BytesAfter(kSplash, n));
    h.Start();  // no key: the marquee goes round until the line drops
    ExpectEnding(h, kCarrierLossRow);
    EXPECT_EQ(h.Caller().Received().size(), kSplash.size() + n);
    // Once the line is down the driver tries at most the first byte of a text, the goodbye's too.
    EXPECT_GE(run.line.LostBytes(), 2u);
    EXPECT_LE(run.line.LostBytes(), 8u);
  }
}

// The caller quits: the splash, the dedication, the second splash; time.sav goes only after it.
TEST(Visit, AHangUpAtAnyByteOfTheFarewellKeepsWhatWasNotYetDeleted) {
  const std::size_t splash = kSplash.size();
  const std::size_t dedicated = splash + kDedication.size();
  const std::size_t farewell = dedicated + splash;
  struct Offset {
    std::size_t n;
    Leftovers rightAfter;  // the line drops before the driver checks the carrier again
    Leftovers beforeNext;  // the line drops once the driver has seen the byte out
  };
  const Leftovers beforeDeleting = kCarrierLossRow;
  const Leftovers dropCopyDeleted = {false, true, false, true};
  const Leftovers quitFinished = {false, false, true, false};
  const std::vector<Offset> offsets = {
      {0, beforeDeleting, beforeDeleting},
      {1, beforeDeleting, beforeDeleting},
      {7, beforeDeleting, beforeDeleting},
      {splash - 1, beforeDeleting, beforeDeleting},
      {splash, beforeDeleting, beforeDeleting},
      {splash + 1, beforeDeleting, beforeDeleting},
      {splash + 40, beforeDeleting, beforeDeleting},
      {splash + 150, beforeDeleting, beforeDeleting},
      {dedicated - 9, beforeDeleting, beforeDeleting},  // inside the last colour text
      {dedicated - 1, beforeDeleting, beforeDeleting},
      // The whole screen is out: the pause and the first deletion come before the next byte.
      {dedicated, beforeDeleting, dropCopyDeleted},
      {dedicated + 1, dropCopyDeleted, dropCopyDeleted},
      {farewell - 1, dropCopyDeleted, dropCopyDeleted},
      // Every byte is out: unless the driver saw the drop after the last one, no operation looks
      // at the carrier again and the quit finishes as it began, DTR raised for the BBS.
      {farewell, dropCopyDeleted, quitFinished},
  };
  for (const Offset& o : offsets) {
    for (Moment moment : {Moment::kRightAfterTheByte, Moment::kBeforeTheNextByte}) {
      const bool rightAfter = moment == Moment::kRightAfterTheByte;
      SCOPED_TRACE("hang-up after farewell byte " + std::to_string(o.n) +
                   (rightAfter ? ", right after it" : ", before the next"));
      FaultyVisit run;
      VisitHarness& h = run.h;
      h.WriteNode(DoorSys("COM1:", "2400", "60"));
      run.line.Plug(h, BytesAfter(kMainPrompt + "q", o.n), moment);
      using namespace script;
      const Leftovers& want = rightAfter ? o.rightAfter : o.beforeNext;
      script::Run(h,
                  Script{
                      // The last key stays waiting, so the farewell's pause does not hold each run
                      // for a second.
                      LocalKeys{With(kPastTitle, {"q", "\r", " "})},
                      Start{},
                  } + Ending(want) +
                      Script{Check{"the modem hung up or not", [&](VisitHarness&) {
                                     EXPECT_EQ(run.line.HungUp(), want.carrierLost);
                                   }}});
    }
  }
}

// A mount that lives as long as the test, for faults only a file system can give.
class ScopedMount {
 public:
  ScopedMount(const std::filesystem::path& target, const char* type, unsigned long flags,
              const char* options, const char* source = "brenvix-test")
      : target_(target) {
    mounted_ = geteuid() == 0 && mount(source, target.c_str(), type, flags, options) == 0;
  }
  ~ScopedMount() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::filesystem::path target_;
  bool mounted_ = false;
};

// Fills the file system that holds `directory` to its last byte.
void FillDisk(const std::filesystem::path& directory) {
  std::ofstream filler(directory / "filler.bin", std::ios::binary);
  const std::string block(512, 'F');
  for (int n = 0; n < 100000 && filler.write(block.data(), block.size()).flush(); ++n) {
  }
}

// As root a file's own permission bits refuse nothing: time.sav is made read-only by mounting it
// over itself and remounting that read-only. Writing it and removing it are then both refused.
bool MakeReadOnly(const std::filesystem::path& file) {
  return mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

bool ScreenStartsARowWith(VisitHarness& h, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (h.ScreenRow(row).starts_with(text)) return true;
  }
  return false;
}

// A door the launcher only records; what it does to the node is the test's onLaunch.
void InstallFillingDoor(VisitHarness& h) {
  h.WriteFile("fill", "");
  std::filesystem::permissions(h.Node() / "fill", std::filesystem::perms::owner_all);
  h.WriteFile("2exe3.bat", "@ECHO OFF\r\nfill\r\n");
}

TEST(Visit, ADoorThatFillsTheDiskEndsTheNextCycleWithDiskFull) {
  VisitHarness h;
  ScopedMount disk(h.Node(), "tmpfs", 0, "size=64k");
  if (!disk.Mounted()) GTEST_SKIP() << "needs root and tmpfs to mount a small disk";
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  InstallFillingDoor(h);
  h.onLaunch = [&h](const LaunchRequest&) { FillDisk(h.Node()); };
  h.Keys(kToALaunch);
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.ExitStatus(), 0);
  EXPECT_EQ(h.Com().portState, PortState::kClosed);
  EXPECT_TRUE(ScreenStartsARowWith(h, "Disk full in CheckStartTime"));
  EXPECT_TRUE(h.LineDtr());  // the error leaves DTR as it was
  EXPECT_TRUE(h.Exists("time.sav"));
  EXPECT_TRUE(h.Exists("door.sys"));
  const std::string received = h.Caller().Received();
  EXPECT_TRUE(received.ends_with("Please hold." + kSplash)) << "the error is the sysop's alone";
}

TEST(Visit, AReadOnlyStartTimeFileEndsTheVisitAtOnceWithAnAccessError) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("time.sav", " 600\r\n");
  ScopedMount bind(h.Node() / "time.sav", nullptr, MS_BIND, nullptr,
                   (h.Node() / "time.sav").c_str());
  if (!bind.Mounted() || !MakeReadOnly(h.Node() / "time.sav")) {
    GTEST_SKIP() << "needs root to mount time.sav read-only";
  }
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_EQ(h.ExitStatus(), 0);
  EXPECT_TRUE(ScreenStartsARowWith(h, "Path/File access error in WriteStartTime"));
  EXPECT_EQ(h.ReadFile("time.sav"), " 600\r\n");
  EXPECT_EQ(h.Caller().Received(), "");
  EXPECT_TRUE(h.Caller().DtrChanges().empty());
}

TEST(Visit, AStartTimeFileMadeReadOnlyByADoorEndsTheQuitWithAnAccessError) {
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  h.WriteFile("time.sav", "");
  ScopedMount bind(h.Node() / "time.sav", nullptr, MS_BIND, nullptr,
                   (h.Node() / "time.sav").c_str());
  if (!bind.Mounted()) GTEST_SKIP() << "needs root to mount time.sav read-only";
  InstallFillingDoor(h);
  std::atomic<bool> readOnly{false};
  h.onLaunch = [&](const LaunchRequest&) { readOnly = MakeReadOnly(h.Node() / "time.sav"); };
  h.Keys(With(kToALaunch, With(kPastTitle, {"q", "\r", " "})));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  ASSERT_TRUE(readOnly);
  EXPECT_EQ(h.ExitStatus(), 0);
  EXPECT_EQ(h.Com().portState, PortState::kClosed);
  EXPECT_TRUE(ScreenStartsARowWith(h, "Path/File access error in QuitVisit"));
  EXPECT_TRUE(h.Exists("time.sav"));
  EXPECT_FALSE(h.Exists("door.sys"));  // the quit had removed it already
  EXPECT_TRUE(h.LineDtr());            // the error leaves DTR as it was
  // The farewell went out in full; the error itself is the sysop's alone.
  EXPECT_TRUE(h.Caller().Received().ends_with(kDedication + kSplash));
}

}  // namespace
}  // namespace brenvix::testing
