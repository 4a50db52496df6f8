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
#include <string>
#include <thread>
#include <vector>

#include "app/visit.h"
#include "pc/pc_machine.h"
#include "pc/uart8250.h"
#include "platform/platform.h"
#include "serial/comdriver.h"

namespace brenvix::testing {

inline constexpr auto kPatience = std::chrono::seconds(10);

// The caller's end of the line: records what the caller receives and the modem lines.
class ScriptedCaller : public SerialLine {
 public:
  void Transmit(uint8_t byte) override {
    {
      std::lock_guard lock(mutex_);
      received_ += static_cast<char>(byte);
    }
    changed_.notify_all();
  }
  void SetDtr(bool on) override {
    {
      std::lock_guard lock(mutex_);
      dtr_ = on;
      dtrChanges_.push_back(on);
    }
    changed_.notify_all();
  }
  void SetRts(bool on) override {
    std::lock_guard lock(mutex_);
    rts_ = on;
  }
  std::string Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Waits until the caller has received `text` after offset `from`; answers where it ends.
  std::size_t WaitFor(const std::string& text, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    std::size_t at = std::string::npos;
    changed_.wait_for(lock, kPatience, [&] {
      at = received_.find(text, from);
      return at != std::string::npos;
    });
    return at == std::string::npos ? std::string::npos : at + text.size();
  }
  bool Dtr() const {
    std::lock_guard lock(mutex_);
    return dtr_;
  }
  std::vector<bool> DtrChanges() const {
    std::lock_guard lock(mutex_);
    return dtrChanges_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  bool dtr_ = false;
  bool rts_ = false;
  std::vector<bool> dtrChanges_;
};

struct NodeFiles {
  std::string brenvixCfg = "bbs\r\ndoor.sys\r\nTest Node\r\nx\r\ny\r\n";
  std::string bbsnumCfg = "3\r\n6\r\n";
  std::string screen1 = "\x1b[2J\x1b[1;1HMAIN MENU\r\n1) Games\r\n";
  std::string scr = "\x1b[2J\x1b[1;1HCATEGORY\r\n";
};

// door.sys lines: port line, speed, caller name, location and minutes; the rest filler.
std::string DoorSys(const std::string& portLine, const std::string& speed, const std::string& minutes,
                    const std::string& name = "Ann Smith", const std::string& detail = "Tulsa, OK",
                    int lines = 19);

class VisitHarness {
 public:
  // The scripted caller is plugged into COM `comNumber` (1-4).
  // keyboard false: the node has no local keyboard (the host's --console none).
  explicit VisitHarness(int comNumber = 1, bool keyboard = true);
  ~VisitHarness();

  const std::filesystem::path& Node() const { return node_; }
  void WriteFile(const std::string& relative, const std::string& bytes);
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // Lays out brenvix.cfg, bbsnum.cfg, the screen files and bbs/door.sys.
  void WriteNode(const std::string& doorSys, const NodeFiles& files = {});

  void SetTime(int hour, int minute, int second = 0);
  void SetDate(int year, int month, int day);
  LocalTime Now() const;

  // Local keys, queued at once (they are never flushed).
  void Keys(const std::vector<std::string>& keys);
  // Caller bytes, sent once the visit is polling for input again after `afterReceived`.
  void CallerTypes(const std::string& bytes, const std::string& afterReceived);
  // Caller bytes, sent as soon as `afterReceived` has arrived: for the marquee, which never waits.
  void CallerTypesDuringLap(const std::string& bytes, const std::string& afterReceived);
  // Waits until an input routine has found nothing to take and rests (after whatever it did
  // before it).
  void WaitUntilPolling();
  void CallerHangsUp();
  void CallerSendsNow(const std::string& bytes);

  void Start();
  // Waits for the visit to end; false when it did not within the patience.
  bool WaitForEnd();
  int ExitStatus() const { return exitStatus_; }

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
  ScriptedCaller& Caller() { return caller_; }
  // DTR as the UART drives it now.
  bool LineDtr() { return machine_->Com(comNumber_).Dtr(); }

 private:
  std::filesystem::path node_;
  mutable std::mutex clockMutex_;
  LocalTime now_;
  std::mutex launchMutex_;
  std::vector<LaunchRequest> launches_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<PcMachine> machine_;
  ComDriver com_;
  ScriptedCaller caller_;
  int comNumber_;
  std::thread visit_;
  std::mutex endMutex_;
  std::condition_variable endChanged_;
  bool ended_ = false;
  std::mutex idleMutex_;
  std::condition_variable idleChanged_;
  bool idleWaiting_ = false;
  int exitStatus_ = -1;
};

}  // namespace brenvix::testing
