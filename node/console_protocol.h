#pragma once
// The node console's socket: what a door sends its viewers and what they send back. Every
// message is one type byte, a 4-byte little-endian length and that many bytes.
//   door -> viewer: 'F' a frame (cursor row, cursor column, then 2000 cells of CP437 byte and
//                   PC attribute: foreground | background << 4 | blink << 7)
//                   'S' the node's status (NodeStatus text)
//                   'B' a program launched for a remote caller begins: a blank 80x25 terminal
//                   'P' bytes that program sent its caller, as it sent them (its terminal's
//                       stream, for the viewer's own terminal emulator to draw)
//                   'E' that program has ended
//   viewer -> door: first 'W' (watch: status, then frames) or 'Q' (the status once, then the
//                   door closes); then 'K' one PC key (a character, or 0 and a scan code), or
//                   'T' one PC key typed at the program's screen (for that program, as the
//                   caller's would be)
#include <cstddef>
#include <filesystem>
#include <string>

#include "pc/video.h"

namespace brenvix {

inline constexpr const char* kConsoleSocketName = "brenvix.sock";
inline constexpr char kFrameMessage = 'F';
inline constexpr char kStatusMessage = 'S';
inline constexpr char kKeyMessage = 'K';
inline constexpr char kWatchMessage = 'W';
inline constexpr char kQueryMessage = 'Q';
inline constexpr char kProgramBeginMessage = 'B';
inline constexpr char kProgramOutputMessage = 'P';
inline constexpr char kProgramEndMessage = 'E';
inline constexpr char kProgramKeyMessage = 'T';
inline constexpr size_t kFramePayload = 2 + 2 * kScreenRows * kScreenColumns;

std::string EncodeMessage(char type, const std::string& payload);
// Takes the first whole message off the front of buffer. False while it is incomplete; throws
// std::runtime_error when its length passes limit (the other side speaks something else).
bool TakeMessage(std::string& buffer, char& type, std::string& payload, size_t limit);

std::string EncodeFrame(const ScreenImage& image);
bool DecodeFrame(const std::string& payload, ScreenImage& image);

// A connected, blocking socket to the door serving nodeDirectory's console, or -1 with why.
int ConnectConsole(const std::filesystem::path& nodeDirectory, std::string* why);
// The largest message a viewer takes from a door.
inline constexpr size_t kDoorMessageLimit = 64 * 1024;
// Writes all of bytes to a console socket (blocking); false once the other side is gone.
bool SendToConsole(int fd, const std::string& bytes);

}  // namespace brenvix
