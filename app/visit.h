#pragma once
// One caller's visit: start-up, the menu cycle every launched program returns to, the endings,
// and the one failure rule. Everything a cycle reads or computes lives in CycleState and is
// built afresh at the start of every cycle.
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "serial/comdriver.h"
#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {

// Values of the main flow; a fresh one at every cycle, so nothing read in one cycle reaches the
// next (and the rate given to ComOpen stays 0).
struct CycleState {
  // Configuration.
  Text DropDir, DropName, BannerText;
  float MenuCount = 0, ProgramCount = 0;
  // Caller data.
  Text BaudText, PortText, MinutesLeft, CallerName, CallerDetail;
  Text ComBaudText, ComPortText;
  int PortNumber = 0;
  // Visit clock.
  float ElapsedMinutes = 0;
  Text StartDate;
  // Screens.
  Text BannerLine, StatusLine;
  float BannerColumn = 0, StatusColumn = 0;
  // Menus.
  float CategoryNumber = 0;
  Text CategoryFile, ProgramChoice;
};

// The caller is local (no port opened) and no local keyboard is there to take its keys.
inline constexpr const char* kNobodyToAnswer = "No caller's line and no local keyboard";

enum class VisitEnd { kQuit, kTimeUp, kCarrierLost };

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
  bool callerLogged = false;        // the log names the caller once per visit
};

// Thrown by every ending once its last step is done; caught once, at the top of the visit.
class VisitEnded : public std::exception {
 public:
  explicit VisitEnded(VisitEnd how) : how_(how) {}
  VisitEnd How() const { return how_; }
  const char* what() const noexcept override { return "visit ended"; }

 private:
  VisitEnd how_;
};

// Runs the whole visit and answers its exit status (always 0). The driver is closed on every path.
int RunVisit(Platform& pc, ComDriver& com, VisitHooks hooks = {}, VisitSettings settings = {});
// One cycle, from the splash to the return of a launched program (or a restart at its first step).
void MenuCycle(Visit& v);
void EndOnError(Visit& v, const RunError& error);

// A checkpoint between two steps: an armed, raised carrier-loss event is delivered here.
inline void Checkpoint(Visit& v) { v.pc.EventCheckpoint(); }
void LogEvent(Visit& v, const std::string& event);
void ShowingScreen(Visit& v, const std::string& screen);

}  // namespace brenvix
