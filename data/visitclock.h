#pragma once
// The visit's minutes: its start kept in time.sav across launched programs, the minutes
// elapsed since then charged against what the drop file granted.
#include "visit/context.h"

namespace brenvix {

inline constexpr int LowTimeLimit = 5;
inline constexpr float kMinutesPerDay = 1440;

// Hours times 60 plus minutes of the clock's time text now.
float ClockMinutes(Visit& v);
void WriteStartTime(Visit& v);
// True when time.sav is present, judged by the length of its directory listing.
bool CheckStartTime(Visit& v);
void ReadElapsedMinutes(Visit& v);
void UpdateMinutesLeft(Visit& v);

}  // namespace brenvix
