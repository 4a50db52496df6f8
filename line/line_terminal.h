#pragma once
// A line on a terminal (the pty a BBS or sshd made for the caller, a serial device) is the
// door's alone for the visit: raw, 8-bit clean, no echo, no line editing, no signals from keys,
// no CR/LF mapping. What it was set to before is given back however the process ends: a closed
// line, an exit, a signal that ends the process before the visit has started.
#include <termios.h>

#include <functional>

namespace brenvix::line_terminal {

// Keeps fd's present settings and makes it raw; `adjust` may change the raw settings further
// (a device's rate and modem lines). False, with errno, when fd is no terminal or refuses them.
bool TakeRaw(int fd, const std::function<void(termios&)>& adjust = {});
// Puts back the settings TakeRaw kept for fd; nothing when it kept none.
void GiveBack(int fd);
// Puts back every terminal still taken. Safe inside a signal handler.
void GiveBackAll();

}  // namespace brenvix::line_terminal
