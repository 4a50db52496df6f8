/*
 * Links a launched program with the console showing it: output and begin or end notices go to the
 * console, typed keys to the program. One mutex guards both the console pointer and the
 * descriptor, where -1 means no program runs. Console calls happen with it held, so they must not
 * call back into the tap.
 */
#include "door/program_tap.h"

#include <unistd.h>

#include "seat/console_server.h"

namespace brenvix {

std::string CallerBytesForKey(const std::string& key) {
  if (key.size() == 1) return key;
  // Zero then 0x48 gives ESC [ A; an empty key or two ordinary characters give nothing.
  if (key.size() != 2 || key[0] != '\0') return {};
  switch (static_cast<unsigned char>(key[1])) {
    case 0x48:
      return "\x1b[A";
    case 0x50:
      return "\x1b[B";
    case 0x4D:
      return "\x1b[C";
    case 0x4B:
      return "\x1b[D";
    case 0x47:
      return "\x1b[H";
    case 0x4F:
      return "\x1b[F";
    case 0x49:
      return "\x1b[5~";
    case 0x51:
      return "\x1b[6~";
    case 0x52:
      return "\x1b[2~";
    case 0x53:
      return "\x1b[3~";
    default:
      return {};
  }
}

void ProgramTap::SetConsole(ConsoleServer* console) {
  std::lock_guard lock(mutex_);
  // A swap during a program ends it on the old console and begins it on the new.
  if (console_ != nullptr && programFd_ >= 0) console_->ProgramEnds();
  console_ = console;
  if (console_ != nullptr && programFd_ >= 0) console_->ProgramBegins();
}

void ProgramTap::Begins(int programFd) {
  std::lock_guard lock(mutex_);
  programFd_ = programFd;
  if (console_ != nullptr) console_->ProgramBegins();
}

void ProgramTap::Ends() {
  std::lock_guard lock(mutex_);
  programFd_ = -1;
  if (console_ != nullptr) console_->ProgramEnds();
}

void ProgramTap::Output(const char* bytes, size_t size) {
  std::lock_guard lock(mutex_);
  if (console_ != nullptr) console_->ProgramOutput(bytes, size);
}

void ProgramTap::Type(const std::string& key) {
  const std::string bytes = CallerBytesForKey(key);
  std::lock_guard lock(mutex_);
  // Tested and written under one lock, so Ends cannot come between; the descriptor must stay open
  // until Ends returns.
  if (programFd_ < 0 || bytes.empty()) return;
  // A pty takes a few bytes whole or not at all; a full one loses the key, as a full
  // type-ahead buffer does.
  [[maybe_unused]] ssize_t n = write(programFd_, bytes.data(), bytes.size());
}

}  // namespace brenvix
