#pragma once
// A running door's console, offered on a UNIX socket in its node directory to the sysop's own
// user: viewers get the PC's screen as it changes and the node's status, and may type local
// keys. Watching changes nothing for the visit: the server only reads the video memory, sends
// at most ~30 frames a second, and a viewer that stalls gets the newest frame once it reads
// again (never a queue of old ones), so nobody can hold the visit up. A connection that has not
// said what it wants within seconds gives its slot back.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "node/node_status.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace brenvix {

struct ConsoleServerSetup {
  std::filesystem::path nodeDirectory;
  VideoMemory* video = nullptr;
  // A viewer's key; the door decides whether it is a sysop key or one for the keyboard.
  std::function<void(const std::string& key)> onKey;
  // A viewer's key typed at the screen of a program launched for a remote caller.
  std::function<void(const std::string& key)> onProgramKey;
  std::function<void(const std::string& event)> log;
};

class ConsoleServer {
 public:
  // Listens on the node's socket; null (and why) when it cannot be made.
  static std::unique_ptr<ConsoleServer> Open(ConsoleServerSetup setup, std::string* why);
  ~ConsoleServer();  // drops every viewer and removes the socket
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  // Sent to every viewer now and to every later one first.
  void Publish(const NodeStatus& status);
  const std::filesystem::path& SocketPath() const;

  // A program launched for a remote caller, as its caller sees it: its start, the bytes it sends
  // (from any one thread), its end. Only copied while someone watches; a viewer that falls far
  // behind loses the backlog and starts again at a blank screen.
  bool Watched() const;
  void ProgramBegins();
  void ProgramOutput(const char* bytes, size_t size);
  void ProgramEnds();

  struct Impl;

 private:
  explicit ConsoleServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenvix
