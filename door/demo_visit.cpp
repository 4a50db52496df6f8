#include "door/demo_visit.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "door/door_session.h"
#include "line/line_endpoint.h"
#include "node/demo_node.h"

namespace brenvix {

namespace {

// The demo's BBS hands its caller over through DOOR32.SYS: the sysop at the console, or a
// telnet caller it answered itself.
void PlayDoor32Bbs(DemoOptions& options, const std::filesystem::path& node) {
  if (options.listenPort == 0) {
    UseDemoDoor32(node, 0, 0);  // the sysop at the console
    return;
  }
  // Play the BBS: answer the caller, then hand the socket over through DOOR32.SYS.
  LineEndpoint caller = OpenListenEndpoint(
      ParseLineSpec("listen:127.0.0.1:" + std::to_string(options.listenPort)), [](uint16_t port) {
        std::cerr << "brenvix: demo BBS waiting for a caller on port " << port << "\n";
      });
  UseDemoDoor32(node, 2, caller.readFd);
  options.door.com[0] = ParseLineSpec("door32:" + (node / "bbs" / "door32.sys").string());
}

}  // namespace

int RunDemoVisit(DemoOptions options) {
  if (options.listenPort == 0 && options.door.console != ConsoleMode::kTty) {
    std::cerr << "brenvix: the demo needs a terminal for its local caller (or --listen PORT)\n";
    return 2;
  }
  if (options.web && (options.listenPort == 0 || options.drop != "door.sys")) {
    std::cerr << "brenvix: demo --web needs --listen PORT (and the door.sys drop file)\n";
    return 2;
  }
  std::filesystem::path node;
  try {
    node = LayOutDemoNode();
  } catch (const std::exception& e) {
    std::cerr << "brenvix: " << e.what() << "\n";
    return 2;
  }
  std::cerr << "brenvix: demo node in " << node.string() << "\n";
  if (options.drop == "door32") {
    try {
      PlayDoor32Bbs(options, node);
    } catch (const std::exception& e) {
      std::cerr << "brenvix: " << e.what() << "\n";
      return 2;
    }
  } else if (options.listenPort != 0) {
    // A caller on COM1 over telnet (or from a browser): the drop file says so.
    std::filesystem::copy_file(node / "bbs" / "door-com1.sys", node / "bbs" / "door.sys",
                               std::filesystem::copy_options::overwrite_existing);
    options.door.com[0] = ParseLineSpec("listen:127.0.0.1:" + std::to_string(options.listenPort) +
                                        (options.web ? ",websocket" : ""));
  }
  const int status = RunDoorSession(options.door, node);
  // The node was laid out for this one visit.
  std::error_code ignored;
  std::filesystem::remove_all(node, ignored);
  return status;
}

}  // namespace brenvix
