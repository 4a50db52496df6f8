#pragma once
// `brenvix demo`: the demo node laid out in a directory of its own, one visit run there with the
// door's options, the node removed after.
#include <cstdint>
#include <string>

#include "door/door_options.h"

namespace brenvix {

// [door options] demo [--listen PORT [--web]] [--drop FORMAT]
struct DemoOptions {
  DoorOptions door;               // the words before "demo"
  uint16_t listenPort = 0;        // 0: the demo runs on the sysop console only
  std::string drop = "door.sys";  // the drop file the demo's BBS writes: door.sys or door32
  bool web = false;               // --web: the caller is a browser (a websocket line)
};

// 0 after the visit; 2 when there is no terminal for a local caller, --web without --listen, or
// the node cannot be laid out, each with one line on the standard error.
int RunDemoVisit(DemoOptions options);

}  // namespace brenvix
