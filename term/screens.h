#pragma once
// The fixed screens of every cycle: the splash that clears both sides, the low-time warning,
// the title screen and the title marquee.
#include "visit/context.h"

namespace brenvix {

inline const Text ProgramName = "Brenvix ";
inline const Text ProgramVersion = "2.24 S/W ";
inline const Text kSplashText = "Support Shareware!";
inline const Text kWarningText = "Hey, you're almost out of time for today!";
inline const Text kAnyKeyText = "Please Press Any Key To Continue";
inline const Text kCopyrightNotice = "Copyright (C) 2026 Brenvix Team.";  // 32: centred at 24

// Clears both screens; leaves ColorNumber 1 on 0 locally and blue on black for the caller.
void ShowSplash(Visit& v);
// Shown instead of the menus when the minutes run low; ends on a key.
void WarningScreen(Visit& v);
// Shown after the marquee; prepares BannerLine, BannerColumn, StatusLine, StatusColumn.
void TitleScreen(Visit& v);
// The caller's status line for the local console: cut to the 78 characters the screen can centre.
Text BuildStatusLine(const CycleState& cycle);

// The animated title around its rectangle on both screens, until a key arrives.
void RunMarquee(Visit& v);
Text BuildSpacedTitle();

}  // namespace brenvix
