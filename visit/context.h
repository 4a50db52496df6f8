#pragma once
// What every step of a visit works on: the platform, the serial driver, the host's hooks and the
// values of the current cycle. Everything a cycle reads or computes lives in CycleState and is
// built afresh at the start of every cycle.
#include <exception>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "serial/comdriver.h"
#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {

// brenvix.cfg's first three items and bbsnum.cfg's two counts.
struct MainConfig {
  Text DropDir, DropName, BannerText;
  float MenuCount = 0, ProgramCount = 0;
};

// The caller as the drop file describes them, and what is derived from it for the driver.
struct CallerInfo {
  Text BaudText, PortText, MinutesLeft, CallerName, CallerDetail;
  Text ComBaudText, ComPortText;  // read back through com.cfg
  int PortNumber = 0;             // 1-4 a serial port, 0 no port
};

struct VisitClockValues {
  float ElapsedMinutes = 0;
  Text StartDate;
};

// The texts and columns of the screens.
struct ScreenValues {
  Text BannerLine, StatusLine;
  float BannerColumn = 0, StatusColumn = 0;
};

struct MenuState {
  float CategoryNumber = 0;
  Text CategoryFile, ProgramChoice;
};

// Values of the main flow; a fresh one at every cycle, so nothing read in one cycle reaches the
// next (and the rate given to ComOpen stays 0).
struct CycleState {
  MainConfig config;
  CallerInfo caller;
  VisitClockValues clock;
  ScreenValues screen;
  MenuState menu;
};

// The caller is local (no port opened) and no local keyboard is there to take its keys.
inline constexpr const char* kNobodyToAnswer = "No caller's line and no local keyboard";

// What the host wants to hear of a visit (its log); never the caller's keys.
struct VisitHooks {
  std::function<void(const std::string& event)> log;
  // The screen the caller is on now ("marquee", "title", "main menu", "category 2",
  // "running 2exe3", "leaving"), with the cycle's caller data, for the sysop's node list.
  std::function<void(const std::string& screen, const CycleState& cycle)> screen;
  // Minutes the sysop has given the caller (below 0: taken) so far: the visit's start, as read
  // from time.sav, counts that much later.
  std::function<float()> extraMinutes;
};

// What the host sets for a visit beyond the emulated PC it runs on.
struct VisitSettings {
  int dropPort = 0;  // 1-4: the drop file's port is taken as this one (a remote caller); 0: as read
};

struct Visit {
  Platform& pc;
  ComDriver& com;
  VisitHooks hooks;
  VisitSettings settings;
  CycleState cycle;
  const char* where = "start-up";  // the step running now, for the error line
  bool callerLogged = false;       // the log names the caller once per visit
};

// Names the step running now for as long as it runs. On a normal return the outer step's name
// comes back; while an error travels up, the failing step's name stays for the error line.
class StepName {
 public:
  StepName(Visit& v, const char* name)
      : v_(v), outer_(v.where), exceptions_(std::uncaught_exceptions()) {
    v.where = name;
  }
  ~StepName() {
    if (std::uncaught_exceptions() == exceptions_) v_.where = outer_;
  }
  StepName(const StepName&) = delete;
  StepName& operator=(const StepName&) = delete;

 private:
  Visit& v_;
  const char* outer_;
  int exceptions_;
};

// A checkpoint between two steps: an armed, raised carrier-loss event is delivered here.
inline void Checkpoint(Visit& v) { v.pc.EventCheckpoint(); }
void LogEvent(Visit& v, const std::string& event);
// Tells the host which screen the caller is on now.
void ShowingScreen(Visit& v, const std::string& screen);

}  // namespace brenvix
