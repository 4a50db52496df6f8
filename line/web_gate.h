#pragma once
// The HTTP side of a websocket line, before any node is taken: a browser asks for the web
// terminal's page (served, then the connection closed) or upgrades to a WebSocket (that
// connection becomes the caller's line). A slow, oversized or bad request gets a 400 and is
// closed; none holds a node.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "line/line_form.h"

namespace brenvix {

// What the gate made of a line.
enum class WebGateResult {
  kCaller,   // a WebSocket is up: the line now names its descriptor, upgraded
  kNoCaller  // fd: only asked for a page, or was refused: there is no visit
};

// For a websocket line that is not upgraded yet: fd: answers its one connection; listen: binds
// and serves pages to every browser that asks until one upgrades. Other lines pass unchanged.
// Throws RunError when a listening line cannot be bound.
WebGateResult PassWebGate(LineSpec& spec, const std::filesystem::path& webDir,
                          const std::function<void(uint16_t port)>& onListening = nullptr);

// Every line of a door through the gate (a listening one says its port on stderr); false when
// an fd: line holds no caller.
bool PassWebGates(std::array<LineSpec, 4>& lines, const std::filesystem::path& webDir);

}  // namespace brenvix
