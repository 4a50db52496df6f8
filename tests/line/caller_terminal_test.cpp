// The caller's terminal layer on its own: translation both ways, the decision of charset auto
// against a scripted codec and clock, and DEL for Backspace.
#include "line/caller_terminal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "line/cursor_answer.h"
#include "line/line_form.h"

namespace brenvix {
namespace {

using namespace std::chrono_literals;
using Clock = CallerTerminal::Clock;

// A line that can be asked for a terminal type, answering as the test says.
class FakeCodec final : public LineCodec {
 public:
  bool telnet = true;
  TerminalTypeAnswer answer;
  void Decode(const char* bytes, size_t size, std::string& data, std::string&) override {
    data.append(bytes, size);
  }
  void Encode(const char* bytes, size_t size, std::string& wire) override {
    wire.append(bytes, size);
  }
  void AskTerminalType(std::string& wire) override {
    if (!telnet) return;
    answer.asked = true;
    wire += "<DO TTYPE>";
  }
  TerminalTypeAnswer TerminalType() const override { return answer; }
};

struct Fixture {
  FakeCodec codec;
  std::string notes, wire, keys;
  Clock::time_point t0 = Clock::now();
  CallerTerminal terminal;
  Fixture(LineCharset charset, bool del = false, bool telnet = true)
      : codec(), terminal(charset, del, codec, [this](std::string_view n) { notes += n; }) {
    codec.telnet = telnet;
    terminal.Start(t0, wire);
  }
  std::string Out(const std::string& program) {
    std::string out;
    terminal.Output(program.data(), program.size(), out);
    return out;
  }
  std::string In(const std::string& caller, Clock::duration at = 0ms, bool forDoor = true) {
    std::string out;
    terminal.Input(caller, forDoor, t0 + at, keys, out);
    wire += out;
    return std::exchange(keys, "");
  }
  void At(Clock::duration at) {
    std::string out;
    terminal.Advance(t0 + at, keys, out);
    wire += out;
  }
};

const std::string kProbe = "\r\xE2\x95\x90\x1b[6n";
const std::string kWipe = "\r\x1b[K";

TEST(CallerTerminal, Utf8TranslatesHighBytesAndLeavesAnsiAlone) {
  Fixture f(LineCharset::kUtf8);
  EXPECT_EQ(f.wire, "");  // nothing to find out
  EXPECT_EQ(f.Out("\x1b[1;34m\xC9\xCD\xBB\r\n\x01\x7f"), "\x1b[1;34m╔═╗\r\n\x01\x7f");
  EXPECT_EQ(f.Out("\xFF\x80\xFE"), "\xC2\xA0\xC3\x87\xE2\x96\xA0");
}

TEST(CallerTerminal, Utf8InputBecomesCp437EvenWhenCutBetweenReads) {
  Fixture f(LineCharset::kUtf8);
  EXPECT_EQ(f.In("a\xC3\xA9"), "a\x82");
  EXPECT_EQ(f.In("\xE2\x95"), "");  // half a character waits for the rest
  EXPECT_EQ(f.In("\x90"
                 "b"),
            "\xCD"
            "b");
  EXPECT_EQ(f.In("\xE2\x82\xAC"), "");  // € has no CP437 byte
  EXPECT_EQ(f.In("\xE2\x95"
                 "c"),
            "c");                               // a character cut short is no character
  EXPECT_EQ(f.In("\x90\xFF\x1b[A"), "\x1b[A");  // stray and invalid bytes are dropped
}

TEST(CallerTerminal, Cp437PassesEverythingBothWays) {
  Fixture f(LineCharset::kCp437);
  EXPECT_EQ(f.Out("\xC9\xCD\xBB"), "\xC9\xCD\xBB");
  EXPECT_EQ(f.In("\xC3\xA9\x7f"), "\xC3\xA9\x7f");
}

TEST(CallerTerminal, DelBecomesBackspaceForTheDoorOnly) {
  Fixture f(LineCharset::kCp437, true);
  EXPECT_EQ(f.In("4\x7f"
                 "2"),
            "4\b2");
  EXPECT_EQ(f.In("\x7f", 0ms, false), "\x7f");  // a launched program gets its keys as sent
}

TEST(CallerTerminal, AutoTakesACp437TerminalTypeWithoutAProbe) {
  Fixture f(LineCharset::kAuto);
  EXPECT_EQ(f.wire, "<DO TTYPE>");
  EXPECT_EQ(f.Out("\xC9screen"), "");  // held until decided
  f.codec.answer.name = "SyncTERM";
  EXPECT_EQ(f.In("", 5ms), "");
  EXPECT_FALSE(f.terminal.Deciding());
  EXPECT_EQ(f.terminal.Charset(), LineCharset::kCp437);
  EXPECT_EQ(f.wire, "<DO TTYPE>\xC9screen");
  EXPECT_NE(f.notes.find("cp437 (terminal type SyncTERM)"), std::string::npos) << f.notes;
}

TEST(CallerTerminal, AutoProbesOtherTerminalsAndReadsTheColumn) {
  struct Case {
    const char* name;
    std::string answer;
    LineCharset charset;
  };
  const Case cases[] = {
      {"UTF-8 terminal", "\x1b[1;2R", LineCharset::kUtf8},
      {"CP437 terminal", "\x1b[5;4R", LineCharset::kCp437},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(LineCharset::kAuto);
    f.Out("\xC9!");
    f.codec.answer.name = "xterm-256color";
    f.At(2ms);
    EXPECT_EQ(f.wire, "<DO TTYPE>" + kProbe);
    // Keys around the answer, and the answer cut between two reads: only the keys come through,
    // each as soon as it is known to be no part of the answer.
    EXPECT_EQ(f.In("x" + c.answer.substr(0, 4), 3ms), "x");
    EXPECT_TRUE(f.terminal.Deciding());
    EXPECT_EQ(f.In(c.answer.substr(4) + "y", 4ms), "y");
    EXPECT_EQ(f.terminal.Charset(), c.charset);
    EXPECT_EQ(f.wire,
              "<DO TTYPE>" + kProbe + kWipe + (c.charset == LineCharset::kUtf8 ? "╔!" : "\xC9!"));
    EXPECT_NE(f.notes.find("xterm-256color"), std::string::npos) << f.notes;
  }
}

TEST(CallerTerminal, AutoWithoutAnyAnswerIsCp437AtTheLimitAndALateAnswerIsNoKey) {
  Fixture f(LineCharset::kAuto);
  f.Out("screen");
  f.At(50ms);
  EXPECT_EQ(f.wire, "<DO TTYPE>");  // the client still has time to tell its type
  f.At(CallerTerminal::kTypeWait);
  EXPECT_EQ(f.wire, "<DO TTYPE>" + kProbe);
  f.At(CallerTerminal::kDecisionLimit - 1ms);
  EXPECT_TRUE(f.terminal.Deciding());
  f.At(CallerTerminal::kDecisionLimit);
  EXPECT_FALSE(f.terminal.Deciding());
  EXPECT_EQ(f.wire, "<DO TTYPE>" + kProbe + kWipe + "screen");
  EXPECT_NE(f.notes.find("cp437 (no answer to the cursor probe"), std::string::npos) << f.notes;
  EXPECT_EQ(f.In("\x1b[1;2R"
                 "1",
                 400ms),
            "1");
  EXPECT_EQ(f.In("\x1b[1;2R", 500ms), "\x1b[1;2R");  // only one answer was asked for
}

TEST(CallerTerminal, AutoOnALineWithoutTerminalTypesProbesAtOnce) {
  Fixture f(LineCharset::kAuto, false, false);
  EXPECT_EQ(f.wire, kProbe);
  f.In("\x1b[1;2R", 1ms);
  EXPECT_EQ(f.terminal.Charset(), LineCharset::kUtf8);
}

// While deciding, what either set reads alike goes to the program at once, so that a key typed
// before the program's first flush is flushed as on a line of a fixed set; from the first byte
// the set may change on, the rest waits for the decision, and no more than a few KB of it.
TEST(CallerTerminal, AutoPassesPlainKeysAtOnceAndHoldsTheRestBoundedUntilDecided) {
  Fixture f(LineCharset::kAuto, true, false);
  EXPECT_EQ(f.In(std::string(1, '\0'), 1ms), std::string(1, '\0'));  // qterm's NUL on connect
  EXPECT_EQ(f.In("a\x7f", 2ms), "a\b");
  EXPECT_EQ(f.In("\x1b[1", 3ms), "");  // may be the answer's beginning
  EXPECT_EQ(f.In("x\xC3\xA9"
                 "b",
                 4ms),
            "\x1b[1x");
  EXPECT_EQ(f.terminal.InputRoom(), CallerTerminal::kHeldInputLimit - 3);
  EXPECT_EQ(f.In("\x1b[1;2R", 5ms),
            "\x82"
            "b");  // decided UTF-8: é is CP437's 82
  EXPECT_EQ(f.terminal.Charset(), LineCharset::kUtf8);
  EXPECT_EQ(f.terminal.InputRoom(), SIZE_MAX);

  Fixture full(LineCharset::kAuto, false, false);
  full.In(std::string(CallerTerminal::kHeldInputLimit, '\xB0'), 1ms);
  EXPECT_EQ(full.terminal.InputRoom(), 0u);
  full.At(CallerTerminal::kDecisionLimit);
  EXPECT_EQ(full.keys, std::string(CallerTerminal::kHeldInputLimit, '\xB0'));
}

// The probe's answer in a flood of digits, fed a byte at a time: a number longer than five
// digits is no answer, and the bytes pass on in order.
TEST(CursorAnswerFinder, FindsTheAnswerInAStreamAndPassesEverythingElse) {
  struct Case {
    std::string stream;
    std::string passed;
    int column;  // 0: no answer
  };
  const Case cases[] = {
      {"\x1b[12;34R", "", 34},
      {"ab\x1b[1;2Rcd", "abcd", 2},
      {"\x1b\x1b[1;2R", "\x1b", 2},
      {"\x1b[1;\x1b[3;4R", "\x1b[1;", 4},
      {"\x1b[123456;2R", "\x1b[123456;2R", 0},
      {"\x1b[" + std::string(100000, '9'), "\x1b[" + std::string(100000, '9'), 0},
      {"\x1b[;2R\x1b[1;R\x1b[1R", "\x1b[;2R\x1b[1;R\x1b[1R", 0},
      {"\x1b[99999;99999R", "", 99999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stream.substr(0, 20));
    CursorAnswerFinder finder;
    std::string passed;
    int column = 0;
    for (char byte : c.stream) {
      if (finder.Feed(byte, passed)) column = finder.Column();
    }
    finder.Release(passed);
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(column, c.column);
  }
}

// The caller's UTF-8 keys: only well-formed sequences are characters. An overlong form (a
// character written with more bytes than it needs), a surrogate or a code past U+10FFFF gives
// nothing, and never the ASCII byte it would spell.
TEST(CallerTerminal, Utf8InputRefusesIllFormedSequences) {
  struct Case {
    const char* name;
    std::string caller;
    std::string keys;
  };
  const Case cases[] = {
      {"overlong 1 in four bytes", "\xF0\x80\x80\xB1", ""},
      {"overlong 1 in three bytes", "\xE0\x80\xB1", ""},
      {"overlong 1 in two bytes", "\xC0\xB1", ""},
      {"overlong DEL in two bytes", "\xC1\xBF", ""},
      {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", ""},
      {"surrogate", "\xED\xA0\x80", ""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", ""},
      {"lead F5", "\xF5\x80\x80\x80", ""},
      {"shortest forms still count", "\xC2\xB0\xE0\xA0\x80\xE2\x95\x90", "\xF8\xCD"},
      {"the byte after a refused lead",
       "\xE0\x80"
       "1",
       "1"},
      {"a highest plane character",
       "\xF4\x8F\xBF\xBF"
       "a",
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(LineCharset::kUtf8);
    EXPECT_EQ(f.In(c.caller), c.keys);
  }
}

TEST(LineCharsetOption, DefaultsAndForms) {
  struct Case {
    const char* line;
    LineCharset charset;
    bool del;
  };
  const Case cases[] = {
      {"listen:127.0.0.1:2323", LineCharset::kAuto, true},
      {"connect:127.0.0.1:2323", LineCharset::kAuto, true},
      {"listen:127.0.0.1:2323,raw", LineCharset::kAuto, true},
      {"stdio", LineCharset::kCp437, true},
      {"fd:3,telnet", LineCharset::kAuto, true},
      {"tty:/dev/ttyS0", LineCharset::kCp437, true},
      {"listen:127.0.0.1:2323,charset=utf8,del=raw", LineCharset::kUtf8, false},
      {"stdio,charset=auto,del=bs", LineCharset::kAuto, true},
      {"fd:3,charset=cp437", LineCharset::kCp437, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const LineSpec spec = ParseLineSpec(c.line);
    EXPECT_EQ(spec.charset, c.charset);
    EXPECT_EQ(spec.delAsBackspace, c.del);
  }
  for (const char* bad : {"stdio,charset=latin1", "stdio,charset=utf8,charset=cp437",
                          "stdio,del=backspace", "stdio,del=raw,del=bs"}) {
    EXPECT_ANY_THROW(ParseLineSpec(bad)) << bad;
  }
}

}  // namespace
}  // namespace brenvix
