#pragma once
// A program launched for a remote caller, as the node's console shows it: what the program sends
// its caller goes to the console's viewers as well, and a viewer's typing at its screen goes to
// the program as the caller's would. The launcher says when a program begins and ends; the
// line's thread hands over the program's bytes; the console's thread types.
#include <cstddef>
#include <mutex>
#include <string>

namespace brenvix {

class ConsoleServer;

// The bytes a caller's terminal sends for a PC key (a character, or 0 and a scan code): the
// character itself, ANSI sequences for the cursor and editing keys, nothing for the rest.
std::string CallerBytesForKey(const std::string& key);

class ProgramTap {
 public:
  // Where the program's screen goes; null while there is no console.
  void SetConsole(ConsoleServer* console);
  // programFd: where the caller's bytes for the program go (the pty's master, non-blocking).
  void Begins(int programFd);
  void Ends();
  void Output(const char* bytes, size_t size);
  // A viewer's key for the program; lost when no program runs or its input is full.
  void Type(const std::string& key);

 private:
  std::mutex mutex_;
  ConsoleServer* console_ = nullptr;
  int programFd_ = -1;
};

}  // namespace brenvix
