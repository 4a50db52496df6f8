#pragma once
// One caller's visit: start-up, the menu cycle every launched program returns to, the endings,
// and the one failure rule.
#include <exception>
#include <string>

#include "visit/context.h"

namespace brenvix {

enum class VisitEnd { kQuit, kTimeUp, kCarrierLost, kError };

// How a visit ended; errorLine is the line EndOnError showed, empty for the other endings.
struct VisitOutcome {
  VisitEnd how = VisitEnd::kQuit;
  std::string errorLine;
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

// Runs the whole visit; the driver is closed on every path. The door's exit status is 0 whatever
// the outcome.
VisitOutcome RunVisit(Platform& pc, ComDriver& com, VisitHooks hooks = {},
                      VisitSettings settings = {});
// One cycle, from the splash to the return of a launched program (or a restart at its first step).
void MenuCycle(Visit& v);
// The failing step's error text and where it failed: "File not found in ReadMainConfig".
std::string ErrorLine(const Visit& v, const RunError& error);
void EndOnError(Visit& v, const RunError& error);

}  // namespace brenvix
