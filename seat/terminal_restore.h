#pragma once
// Gives the sysop's terminal back when the process goes down without a clean stop: on SIGINT,
// SIGTERM and SIGHUP (restore, then the signal goes on as it would have), at exit and on
// std::terminate. Only what is safe inside a signal handler is done there.
#include <termios.h>

#include <string>

namespace brenvix::terminal_restore {

// Catches the signals; call before curses starts, so that curses leaves them to us.
void Install();
// From now on a restore writes leave (the bytes that end full-screen mode) to fd and puts the
// saved settings back.
void Arm(int fd, const termios& saved, const std::string& leave);
// Nothing to restore (the terminal is the shell's again).
void Disarm();
// Puts the signal handlers back as they were before Install.
void Uninstall();
// The curses strings that leave full-screen mode, for the terminal curses now drives.
std::string LeaveSequence();

}  // namespace brenvix::terminal_restore
