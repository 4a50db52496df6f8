#pragma once
// The sysop's seat at a running door: the sysop keys (from the local console or a viewer of the
// node's socket), the minutes given or taken, and the node's status as the visit publishes it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/visit.h"
#include "node/node_status.h"
#include "pc/keyboard.h"

namespace brenvix {

class ConsoleServer;

struct SysopSeatSetup {
  Keyboard* keyboard = nullptr;
  std::function<void()> hangUp;  // drops the caller's line
  std::function<void(const std::string& event)> log;
  std::function<void(const std::string& row)> showRow;  // the local console's status row
  std::function<int64_t()> now;                         // seconds since 1970
};

class SysopSeat {
 public:
  explicit SysopSeat(SysopSeatSetup setup);
  // The caller is on the line: the visit's "connected since", and where they call from ("" when
  // the line does not say).
  void VisitBegins(const std::string& peer = "");
  // Before the visit: a listening line waits for its caller.
  void WaitingForACaller();
  // The visit is over: the keys lost since the last report are logged.
  void VisitEnds();
  // Where the status goes besides the local row; null to stop.
  void SetServer(ConsoleServer* server);

  // A key from the local console or a viewer: a sysop key is done here, any other key goes to
  // the PC's keyboard, unless its type-ahead buffer is full: then it is lost, and counted.
  void Key(const std::string& key);
  bool TakeSysopKey(const std::string& key);

  // Visit hooks.
  void Screen(const std::string& screen, const CycleState& cycle);
  float ExtraMinutes();

  NodeStatus Status();

 private:
  void Changed();  // with mutex_ held
  // Logs the keys lost since the last report: now, or only once kDroppedKeysEvery has passed.
  void ReportDroppedKeys(bool now);
  static constexpr int64_t kDroppedKeysEvery = 10;  // seconds

  SysopSeatSetup setup_;
  std::mutex mutex_;
  NodeStatus status_;
  float extra_ = 0;          // the minutes the sysop gave so far
  float extraAtCycle_ = 0;   // what the visit clock read at its last cycle
  double cycleMinutes_ = 0;  // MinutesLeft as that cycle computed it
  bool haveMinutes_ = false;
  long droppedKeys_ = 0;                       // lost to a full type-ahead buffer, not yet logged
  int64_t droppedReportedAt_ = INT64_MIN / 2;  // when they last were (seconds since 1970)
  ConsoleServer* server_ = nullptr;
};

}  // namespace brenvix
