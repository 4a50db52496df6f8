// The caller's character set over real telnet lines and the real binary: scripted clients that
// tell a terminal type or not, answer the cursor probe as a UTF-8 or a CP437 terminal would, or
// answer nothing; what they are sent, what the event log says, and how their keys arrive.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

#include "pc/cp437.h"
#include "tests/process/door_process.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
using namespace std::chrono_literals;

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253,
                        kDont = 254, kTtype = 24;

// How the scripted client behaves.
struct ClientScript {
  enum class Type { kSilent, kRefuses, kTells } type = Type::kSilent;
  std::string terminalType;  // kTells
  int probeColumn = 0;       // the column it reports after the probe's character; 0: no answer
};

// Speaks telnet to the door on one side and plain bytes to the test's CallerScreen on the other
// (a socket pair), answering TERMINAL-TYPE and the cursor probe as its script says.
class ScriptedTelnetClient {
 public:
  ScriptedTelnetClient(int line, ClientScript script) : line_(line), script_(std::move(script)) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    screenSide_ = pair[0];
    mine_ = pair[1];
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedTelnetClient() {
    stop_ = true;
    thread_.join();
    close(mine_);
    if (line_ >= 0) close(line_);
  }
  int ScreenFd() const { return screenSide_; }  // handed to a CallerScreen, which closes it
  bool ProbeSeen() const { return probes_ > 0; }
  std::chrono::steady_clock::time_point FirstDataAt() const { return firstData_; }

 private:
  void Send(const std::string& bytes) { SendAll(line_, bytes); }
  static std::string B(std::initializer_list<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  void Run() {
    while (!stop_) {
      pollfd fds[2] = {{line_, POLLIN, 0}, {mine_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;
      char buffer[4096];
      if (fds[0].revents) {
        ssize_t n = read(line_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) Step(static_cast<unsigned char>(buffer[i]));
        if (!data_.empty()) {
          if (firstData_ == std::chrono::steady_clock::time_point{}) {
            firstData_ = std::chrono::steady_clock::now();
          }
          SendAll(mine_, data_);
          data_.clear();
        }
      }
      if (fds[1].revents) {
        ssize_t n = read(mine_, buffer, sizeof buffer);
        if (n <= 0) break;
        Send(std::string(buffer, static_cast<size_t>(n)));
      }
    }
    // Either side gone: so is the other.
    shutdown(mine_, SHUT_RDWR);
    shutdown(line_, SHUT_RDWR);
  }

  // One byte from the door: telnet commands are answered here, data goes to the screen.
  void Step(unsigned char c) {
    switch (state_) {
      case 0:
        if (c == kIac) {
          state_ = 1;
        } else {
          Data(c);
        }
        break;
      case 1:
        if (c == kIac) {
          Data(c);
          state_ = 0;
        } else if (c == kSb) {
          sb_.clear();
          state_ = 3;
        } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
          command_ = c;
          state_ = 2;
        } else {
          state_ = 0;
        }
        break;
      case 2:
        if (command_ == kDo && c == kTtype) {
          if (script_.type == ClientScript::Type::kTells) Send(B({kIac, kWill, kTtype}));
          if (script_.type == ClientScript::Type::kRefuses) Send(B({kIac, kWont, kTtype}));
        }
        state_ = 0;
        break;
      case 3:
        if (c == kIac) {
          state_ = 4;
        } else {
          sb_ += static_cast<char>(c);
        }
        break;
      case 4:
        if (c == kSe) {
          if (sb_.size() == 2 && static_cast<unsigned char>(sb_[0]) == kTtype && sb_[1] == 1) {
            Send(B({kIac, kSb, kTtype, 0}) + script_.terminalType + B({kIac, kSe}));
          }
          state_ = 0;
        } else {
          sb_ += static_cast<char>(c);
          state_ = 3;
        }
        break;
    }
  }

  void Data(unsigned char c) {
    data_ += static_cast<char>(c);
    recent_ += static_cast<char>(c);
    if (recent_.size() > 4) recent_.erase(0, recent_.size() - 4);
    if (recent_ == "\x1b[6n") {
      ++probes_;
      if (script_.probeColumn > 0) Send("\x1b[1;" + std::to_string(script_.probeColumn) + "R");
    }
  }

  int line_;
  ClientScript script_;
  int screenSide_ = -1, mine_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::thread thread_;
  int state_ = 0;
  unsigned char command_ = 0;
  std::string sb_, data_, recent_;
  std::chrono::steady_clock::time_point firstData_{};
};

// The door on a telnet listen line (charset auto by default), with a scripted client.
struct TelnetVisit {
  DemoNodeDir node;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<ScriptedTelnetClient> client;
  std::unique_ptr<CallerScreen> caller;

  explicit TelnetVisit(ClientScript script, const std::string& options = "",
                       std::vector<std::string> extra = {}) {
    DoorStart start;
    start.directory = node.path;
    start.args = {"--com1",    "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + options,
                  "--console", "none",
                  "--log",     (node.path / "visit.log").string()};
    start.args.insert(start.args.end(), extra.begin(), extra.end());
    door = std::make_unique<DoorProcess>(start);
    std::optional<uint16_t> port = door->ListenPort();
    if (!port) {
      ADD_FAILURE() << "no listening port reported: " << door->Stderr();
      return;
    }
    int fd = ConnectLoopback(*port);
    client = std::make_unique<ScriptedTelnetClient>(fd, std::move(script));
    caller = std::make_unique<CallerScreen>(client->ScreenFd());
    caller->AnswerNoProbe();  // the scripted client answers, or not, as its script says
  }
  // Reads on until the line has been quiet for 300 ms: the pacer writes every few milliseconds
  // while a screen is on its way.
  void UntilQuiet() { caller->UntilStill(300ms, 30s); }
  bool Ends() {
    caller->Hangup();
    return door->WaitExit() == 0;
  }
};

// The screen as a terminal draws a stream: utf8 reads UTF-8; otherwise every byte is one cell
// and shows its CP437 glyph.
std::vector<char32_t> Render(const std::string& stream, bool utf8) {
  VTerm* vt = vterm_new(CallerScreen::kRows, CallerScreen::kColumns);
  vterm_set_utf8(vt, utf8 ? 1 : 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::string bytes = stream;
  if (!utf8) {
    // Every high byte goes in as a placeholder private-use character, so that the terminal's own
    // idea of bytes 80-9F (C1 controls) does not come into it; the cell is then read as CP437.
    std::string marked;
    for (unsigned char c : stream) {
      if (c < 0x80) {
        marked += static_cast<char>(c);
      } else {
        const char32_t p = 0xE000 + c;
        marked += static_cast<char>(0xE0 | (p >> 12));
        marked += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        marked += static_cast<char>(0x80 | (p & 0x3F));
      }
    }
    bytes = marked;
    vterm_set_utf8(vt, 1);
  }
  vterm_input_write(vt, bytes.data(), bytes.size());
  std::vector<char32_t> cells;
  for (int row = 0; row < CallerScreen::kRows; ++row) {
    for (int column = 0; column < CallerScreen::kColumns; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      char32_t c = cell.chars[0];
      if (!utf8 && c >= 0xE080 && c <= 0xE0FF) c = Cp437ToUnicode(static_cast<uint8_t>(c - 0xE000));
      cells.push_back(c == 0 ? U' ' : c);
    }
  }
  vterm_free(vt);
  return cells;
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

const std::string kProbeRequest = "\x1b[6n";
const std::string kTopFrameCp437 = "\xC9\xCD\xCD\xCD";  // ╔═══ as the screen has it
const std::string kTopFrameUtf8 = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90";  // ╔══ in UTF-8

TEST(CallerCharset, Utf8CallerSeesEveryFrameAndBlockOfTheMainMenu) {
  ClientScript utf8Script{ClientScript::Type::kTells, "xterm-256color", 2};
  TelnetVisit utf8(utf8Script);
  ASSERT_TRUE(utf8.caller);
  ASSERT_TRUE(ReachMainMenu(*utf8.caller));
  utf8.UntilQuiet();

  // The same visit for a terminal that shows CP437 itself: its bytes, drawn as a PC draws them.
  TelnetVisit cp437({ClientScript::Type::kTells, "syncterm", 0});
  ASSERT_TRUE(cp437.caller);
  ASSERT_TRUE(ReachMainMenu(*cp437.caller));
  cp437.UntilQuiet();

  const std::string& sent = utf8.caller->Received();
  EXPECT_TRUE(Contains(sent, kTopFrameUtf8));
  EXPECT_FALSE(Contains(sent, kTopFrameCp437));
  const std::vector<char32_t> seen = Render(sent, true);
  const std::vector<char32_t> meant = Render(cp437.caller->Received(), false);
  ASSERT_EQ(seen.size(), meant.size());
  int differing = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != meant[i] && ++differing <= 5) {
      ADD_FAILURE() << "row " << i / 80 + 1 << " column " << i % 80 + 1 << ": U+" << std::hex
                    << uint32_t(seen[i]) << " where the PC shows U+" << uint32_t(meant[i]);
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(seen[0], U'\u2554');  // the frame's top left corner
  // The probe was wiped: row 1 holds the frame, not the probe's character.
  EXPECT_TRUE(utf8.client->ProbeSeen());
  const std::string log = utf8.node.Log();
  EXPECT_TRUE(Contains(log, "caller's terminal: utf8")) << log;
  EXPECT_TRUE(Contains(log, "xterm-256color")) << log;
  EXPECT_TRUE(utf8.Ends());
  EXPECT_TRUE(cp437.Ends());
}

TEST(CallerCharset, Cp437TerminalGetsTheScreensUnchanged) {
  struct Case {
    const char* name;
    ClientScript script;
    bool probed;
    const char* reason;
  };
  const Case cases[] = {
      {"terminal type syncterm",
       {ClientScript::Type::kTells, "SyncTERM", 0},
       false,
       "terminal type SyncTERM"},
      {"no terminal type, CP437 answer to the probe",
       {ClientScript::Type::kRefuses, "", 4},
       true,
       "moved 3 column"},
      {"xterm name, CP437 answer to the probe",
       {ClientScript::Type::kTells, "xterm", 4},
       true,
       "moved 3 column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetVisit visit(c.script);
    ASSERT_TRUE(visit.caller);
    ASSERT_TRUE(ReachMainMenu(*visit.caller));
    visit.UntilQuiet();
    const std::string& sent = visit.caller->Received();
    EXPECT_TRUE(Contains(sent, kTopFrameCp437));
    EXPECT_FALSE(Contains(sent, kTopFrameUtf8));
    EXPECT_EQ(Contains(sent, kProbeRequest), c.probed);
    EXPECT_EQ(visit.client->ProbeSeen(), c.probed);
    const std::string log = visit.node.Log();
    EXPECT_TRUE(Contains(log, "caller's terminal: cp437")) << log;
    EXPECT_TRUE(Contains(log, c.reason)) << log;
    EXPECT_TRUE(visit.Ends());
  }
}

TEST(CallerCharset, ClientThatAnswersNothingGetsCp437) {
  TelnetVisit visit({ClientScript::Type::kSilent, "", 0});
  ASSERT_TRUE(visit.caller);
  ASSERT_TRUE(ReachMainMenu(*visit.caller))
      << visit.caller->Received().substr(0, 300) << visit.node.Log();
  const std::string& sent = visit.caller->Received();
  // The probe went out, was wiped off, and the screens came after it as they are.
  const size_t probe = sent.find(kProbeRequest);
  ASSERT_NE(probe, std::string::npos);
  EXPECT_EQ(sent.find("\r\x1b[K", probe), probe + kProbeRequest.size());
  EXPECT_TRUE(Contains(sent, "\x1b[2J"));
  visit.UntilQuiet();
  EXPECT_TRUE(Contains(visit.caller->Received(), kTopFrameCp437));
  const std::string log = visit.node.Log();
  EXPECT_TRUE(Contains(log, "caller's terminal: cp437 (no answer")) << log;
  EXPECT_TRUE(visit.Ends());
}

TEST(CallerCharset, ForcedSetsNeedNoProbe) {
  struct Case {
    const char* option;
    const std::string frame;
  };
  const Case cases[] = {{",charset=utf8", kTopFrameUtf8}, {",charset=cp437", kTopFrameCp437}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    TelnetVisit visit({ClientScript::Type::kTells, "xterm", 2}, c.option);
    ASSERT_TRUE(visit.caller);
    ASSERT_TRUE(ReachMainMenu(*visit.caller));
    visit.UntilQuiet();
    EXPECT_TRUE(Contains(visit.caller->Received(), c.frame));
    EXPECT_FALSE(visit.client->ProbeSeen());
    EXPECT_TRUE(visit.Ends());
  }
}

// Backspace as the caller's terminals send it: DEL erases on a telnet line, unless del=raw.
TEST(CallerKeys, DelErasesTheChoiceOnATelnetLine) {
  TelnetVisit visit({ClientScript::Type::kTells, "xterm", 2});
  ASSERT_TRUE(visit.caller);
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(caller.PressUntil("4", [&] { return caller.Shows(23, 49, "4"); }));
  caller.Send("\x7f");
  // The erase text takes the 4 off the caller's screen.
  ASSERT_TRUE(caller.Until([&] { return caller.Received().ends_with("\b \b"); }));
  caller.Send("2");
  ASSERT_TRUE(caller.Until([&] { return caller.Shows(23, 49, "2"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  visit.UntilQuiet();
  EXPECT_TRUE(Contains(caller.Received(), "\x1b[0;1;37;40mB U L L E T I N S") ||
              Contains(caller.Received(), "B U L L E T I N S"))
      << "category 2 is the bulletins";
  EXPECT_TRUE(visit.Ends());
}

TEST(CallerKeys, DelRawKeepsDelAsAPrintableKey) {
  TelnetVisit visit({ClientScript::Type::kTells, "xterm", 2}, ",del=raw");
  ASSERT_TRUE(visit.caller);
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(caller.PressUntil("4", [&] { return caller.Shows(23, 49, "4"); }));
  const size_t before = caller.Received().size();
  caller.Send("\x7f");
  // DEL counts as printable: it is echoed as it came, and the erase text never goes out.
  ASSERT_TRUE(caller.Until([&] { return caller.Received().size() > before; }));
  EXPECT_EQ(caller.Received().substr(before), "\x7f");
  EXPECT_TRUE(visit.Ends());
}

// A launched program talks to a UTF-8 caller in UTF-8 too: its CP437 output is translated, and
// the caller's UTF-8 keys reach it as CP437 bytes.
TEST(CallerCharset, LaunchedProgramTalksToAUtf8CallerInItsSet) {
  ClientScript script{ClientScript::Type::kTells, "xterm-256color", 2};
  TelnetVisit visit(script);
  ASSERT_TRUE(visit.caller);
  {
    std::ofstream door(visit.node.path / "cpdoor");
    door << "#!/bin/sh\n"
            "stty raw -echo\n"
            "printf '\\311\\315\\273 DOOR READY'\n"
            "head -c 3 > cpdoor.got\n"
            "printf 'DONE'\n";
  }
  fs::permissions(visit.node.path / "cpdoor", fs::perms::owner_all);
  {
    std::ofstream batch(visit.node.path / "3exe1.bat", std::ios::binary);
    batch << "@ECHO OFF\r\ncpdoor %1 %2\r\n";
  }
  CallerScreen& caller = *visit.caller;
  ASSERT_TRUE(ReachMainMenu(caller));
  ASSERT_TRUE(caller.PressUntil("3", [&] { return caller.Shows(23, 49, "3"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until(CategoryMenuShown(caller)));
  ASSERT_TRUE(caller.PressUntil("1", [&] { return caller.Shows(23, 62, "1"); }));
  caller.Send("\r");
  ASSERT_TRUE(caller.Until([&] {
    return caller.Received().ends_with("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 DOOR READY");
  })) << caller.Received().substr(caller.Received().size() - 40);
  // é (C3 A9) is CP437 82, ═ (E2 95 90) is CD, ☺ cut in two writes is 01; € has no CP437 byte.
  caller.Send("\xC3\xA9\xE2\x82\xAC\xE2\x95\x90\xE2\x98");
  std::this_thread::sleep_for(50ms);
  caller.Send("\xBA");
  ASSERT_TRUE(caller.Until([&] { return caller.Received().ends_with("DONE"); }));
  EXPECT_EQ(ReadWholeFile(visit.node.path / "cpdoor.got"), "\x82\xCD\x01");
  EXPECT_TRUE(visit.Ends());
}

}  // namespace
}  // namespace brenvix
