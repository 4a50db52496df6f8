#pragma once
// brenvix-spy's own work: a running door's console drawn on the sysop's terminal, the PC's
// screen or, while a program runs for a remote caller, that program's screen (F2 switches).
// A program of its own beside brenvix, so that the terminal library it draws the program's
// screen with stays out of the door.
#include <filesystem>

#include "seat/terminal_console.h"

namespace brenvix {

// Ctrl-]: leaves the node's console; the visit goes on.
inline constexpr char kSpyDetachKey = 0x1D;
// F2: the program's screen or the PC's.
inline constexpr char kSpySwitchScan = 0x3C;

// Shows the node's console on the terminal, live, and types the sysop's keys there until
// Ctrl-] or the visit's end. 0 after either, 1 when no door answers on the node.
int WatchNode(const std::filesystem::path& nodeDirectory, TerminalFiles files = {});

}  // namespace brenvix
