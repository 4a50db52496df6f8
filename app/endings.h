#pragma once
// The four ways a visit ends besides a failing step. None returns.
#include "app/visit.h"

namespace brenvix {

[[noreturn]] void QuitVisit(Visit& v);
[[noreturn]] void TimeUpExit(Visit& v);
[[noreturn]] void OnCarrierLost(Visit& v);
[[noreturn]] void HangUpAndEnd(Visit& v);
// The farewell screen QuitVisit and TimeUpExit share.
void DedicationScreen(Visit& v, bool clearFirst);

}  // namespace brenvix
