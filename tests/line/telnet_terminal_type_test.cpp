// TERMINAL-TYPE on a telnet line: asked for only when the caller's character set is to be found
// out, the client's first name taken, a refusal noted, and the option refused when offered unasked.
#include <gtest/gtest.h>

#include <string>

#include "line/telnet_codec.h"

namespace brenvix {
namespace {

using namespace std::string_literals;

const std::string kDoTtype = "\xff\xfd\x18"s;
const std::string kWillTtype = "\xff\xfb\x18"s;
const std::string kSendTtype = "\xff\xfa\x18\x01\xff\xf0"s;

std::string Is(const std::string& name) { return "\xff\xfa\x18\x00"s + name + "\xff\xf0"s; }

TEST(TelnetTerminalType, AskedTheClientTellsItsName) {
  auto codec = MakeTelnetCodec();
  EXPECT_FALSE(codec->TerminalType().asked);
  std::string wire, data, reply;
  codec->AskTerminalType(wire);
  EXPECT_EQ(wire, kDoTtype);
  codec->Decode(kWillTtype.data(), kWillTtype.size(), data, reply);
  EXPECT_EQ(reply, kSendTtype);
  // Cut between two reads, and followed by keys: the name is whole, the keys are data.
  const std::string answer = Is("xterm-256color") + "ab";
  codec->Decode(answer.data(), 7, data, reply);
  codec->Decode(answer.data() + 7, answer.size() - 7, data, reply);
  EXPECT_EQ(codec->TerminalType().name, "xterm-256color");
  EXPECT_EQ(data, "ab");
  // A second name (clients cycle through theirs) changes nothing, and is never asked for.
  reply.clear();
  const std::string again = Is("vt100");
  codec->Decode(again.data(), again.size(), data, reply);
  EXPECT_EQ(codec->TerminalType().name, "xterm-256color");
  EXPECT_EQ(reply, "");
}

TEST(TelnetTerminalType, RefusalIsNoted) {
  auto codec = MakeTelnetCodec();
  std::string wire, data, reply;
  codec->AskTerminalType(wire);
  const std::string wont = "\xff\xfc\x18"s;
  codec->Decode(wont.data(), wont.size(), data, reply);
  EXPECT_TRUE(codec->TerminalType().refused);
  EXPECT_EQ(codec->TerminalType().name, "");
  EXPECT_EQ(data, "");
}

TEST(TelnetTerminalType, OfferedUnaskedIsRefused) {
  auto codec = MakeTelnetCodec();
  std::string data, reply;
  codec->Decode(kWillTtype.data(), kWillTtype.size(), data, reply);
  EXPECT_EQ(reply, "\xff\xfe\x18"s);  // DONT
  EXPECT_FALSE(codec->TerminalType().asked);
}

TEST(RawLine, CannotTellATerminalType) {
  auto codec = MakeRawCodec();
  std::string wire;
  codec->AskTerminalType(wire);
  EXPECT_EQ(wire, "");
  EXPECT_FALSE(codec->TerminalType().asked);
}

}  // namespace
}  // namespace brenvix
