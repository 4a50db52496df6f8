#pragma once
// What travels on a line between its descriptor and the UART: raw bytes as they are, telnet
// (negotiation answered here and never passed on, IAC escaped, Enter as a lone CR), or WebSocket
// frames (websocket_codec.h).
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace brenvix {

class LineCodec {
 public:
  virtual ~LineCodec() = default;
  // Bytes to send first, as soon as the line is up.
  virtual std::string Greeting() { return ""; }
  // Bytes from the line: the caller's data goes to data, answers to the line go to reply.
  virtual void Decode(const char* bytes, size_t size, std::string& data, std::string& reply) = 0;
  // The program's bytes, made ready for the line, appended to wire.
  virtual void Encode(const char* bytes, size_t size, std::string& wire) = 0;
  // The line's own protocol said the caller has gone (a WebSocket close): a hang-up.
  virtual bool CallerLeft() const { return false; }
  // What goes to the line last when the door ends the call, where the protocol has a word for it.
  virtual void Goodbye(std::string& /*wire*/) {}

  // The caller's terminal type, where the line can ask for it (telnet TERMINAL-TYPE): Ask puts
  // the request on the wire; Decode collects the answer.
  struct TerminalTypeAnswer {
    bool asked = false;    // false: the line cannot tell
    bool refused = false;  // the client will not say
    std::string name;      // what it said, once it did
  };
  virtual void AskTerminalType(std::string& /*wire*/) {}
  virtual TerminalTypeAnswer TerminalType() const { return {}; }
};

std::unique_ptr<LineCodec> MakeRawCodec();
// A CR goes to the program at once; an LF or NUL that follows it in the same read or within
// kCrPairWindow is the rest of the same Enter and is dropped. now is the clock that measures it.
inline constexpr auto kCrPairWindow = std::chrono::milliseconds(20);
std::unique_ptr<LineCodec> MakeTelnetCodec(
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now);

}  // namespace brenvix
