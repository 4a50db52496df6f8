#pragma once
// Keys from the local keyboard or the caller's line, in one polling loop, so the sysop can
// answer in the caller's place.
#include "visit/context.h"

namespace brenvix {

inline const Text kEraseText = "\b \b";

// One pass of the loop: the local key if one waits, else every byte the caller's line has
// waiting, joined; empty when neither side has anything.
Text PollKeyText(Visit& v);
// Waits for any key but a lone backspace; the key is consumed, not echoed.
void WaitForKey(Visit& v);
// Reads a choice with echo, ended by a lone CR (not part of the answer).
Text ReadChoice(Visit& v);

}  // namespace brenvix
