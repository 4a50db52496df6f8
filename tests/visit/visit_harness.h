#pragma once
// A whole visit in-process: a temporary node directory with real files, a settable clock,
// scripted local keys, and a scripted caller on COM1 of the emulated PC.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/visit.h"
#include "pc/pc_machine.h"
#include "pc/uart8250.h"
#include "platform/platform.h"
#include "serial/comdriver.h"
#include "tests/support/recording_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace brenvix::testing {

struct NodeFiles {
  std::string brenvixCfg = "bbs\r\ndoor.sys\r\nTest Node\r\nx\r\ny\r\n";
  std::string bbsnumCfg = "3\r\n6\r\n";
  std::string screen1 = "\x1b[2J\x1b[1;1HMAIN MENU\r\n1) Games\r\n";
  std::string scr = "\x1b[2J\x1b[1;1HCATEGORY\r\n";
};

// door.sys lines: port line, speed, caller name, location and minutes; the rest filler.
std::string DoorSys(const std::string& portLine, const std::string& speed,
                    const std::string& minutes, const std::string& name = "Ann Smith",
                    const std::string& detail = "Tulsa, OK", int lines = 19);

class VisitHarness {
 public:
  // The scripted caller is plugged into COM `comNumber` (1-4).
  // keyboard false: the node has no local keyboard (the host's --console none).
  // How the visit's pauses pass: at once, or on the host's clock for a test that looks at what
  // shows during one (or hangs up in it).
  enum class Pauses { kAtOnce, kOnTheClock };
  explicit VisitHarness(int comNumber = 1, bool keyboard = true, Pauses pauses = Pauses::kAtOnce);
  ~VisitHarness();

  const std::filesystem::path& Node() const { return node_.path(); }
  void WriteFile(const std::string& relative, const std::string& bytes);
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Lays out brenvix.cfg, bbsnum.cfg, the screen files and bbs/door.sys.
  void WriteNode(const std::string& doorSys, const NodeFiles& files = {});

  void SetTime(int hour, int minute, int second = 0);
  void SetDate(int year, int month, int day);
  LocalTime Now() const;
  // The seconds of the pauses the visit made, passed at once.
  int PausedSeconds() const;

  // Local keys, queued at once (they are never flushed).
  void Keys(const std::vector<std::string>& keys);
  // Waits until an input routine has found nothing to take and rests (after whatever it did
  // before it).
  void WaitUntilPolling();
  void CallerHangsUp();
  // Caller bytes, sent at once (each waits for the UART's receiver to take it).
  void CallerSendsNow(const std::string& bytes);

  void Start();
  // Waits for the visit to end; false when it did not within the patience.
  bool WaitForEnd();
  // The door's exit status: 0 once the visit has returned, whatever its ending; -1 before.
  int ExitStatus() const {
    std::lock_guard lock(endMutex_);
    return outcome_ ? 0 : -1;
  }
  std::optional<VisitOutcome> Outcome() const {
    std::lock_guard lock(endMutex_);
    return outcome_;
  }

  std::vector<LaunchRequest> Launches();
  // What the host would set for the visit (its --drop-port); read at Start.
  VisitSettings settings;
  // Runs inside every launched program (after recording it).
  std::function<void(const LaunchRequest&)> onLaunch;

  ScreenImage Screen() { return platform_->Video().Snapshot(); }
  std::string ScreenRow(int row);  // the characters of one local row
  std::vector<std::string> Log();

  Platform& Pc() { return *platform_; }
  ComDriver& Com() { return com_; }
  // The caller's end of the line: what the caller received and the modem lines.
  RecordingLine& Caller() { return caller_; }
  // DTR as the UART drives it now.
  bool LineDtr() { return machine_->Com(comNumber_).Dtr(); }

 private:
  TempDir node_{"visit"};
  mutable std::mutex clockMutex_;
  int pausedSeconds_ = 0;  // the pauses the visit made, passed at once
  LocalTime now_;
  std::mutex launchMutex_;
  std::vector<LaunchRequest> launches_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<PcMachine> machine_;
  ComDriver com_;
  RecordingLine caller_;
  int comNumber_;
  std::thread visit_;
  mutable std::mutex endMutex_;
  std::condition_variable endChanged_;
  bool ended_ = false;
  std::mutex idleMutex_;
  std::condition_variable idleChanged_;
  bool idleWaiting_ = false;
  std::optional<VisitOutcome> outcome_;
};

}  // namespace brenvix::testing
