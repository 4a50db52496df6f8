// Key texts over a real line: what a caller's terminal sends in one write reaches the menu as one
// key text, at slow and fast line rates alike. Each burst is followed by a "9", sent on its own,
// whose echo shows that the burst has been judged; the bytes echoed in between are the burst's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "tests/process/door_process.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
using namespace std::chrono_literals;

struct BurstCase {
  const char* name;
  std::string burst;
  std::string echo;  // what the menu echoes when the burst is one key text
};

// A key text whose first byte is printable is echoed whole; anything else is ignored whole. Had
// one been split, the tail would show ("A", "[A", "1;5A"), or a lone CR would end the choice.
const BurstCase kBursts[] = {
    {"cursor up", "\x1b[A", ""},
    {"control cursor up", "\x1b[1;5A", ""},
    {"application cursor up", "\x1bOA", ""},
    {"one and Enter together", "01\r", "01\r"},
    {"two CR LF", "\r\n\r\n", ""},
    {"unit separator and A",
     "\x1f"
     "A",
     "\x1f"
     "A"},
};
const std::string kMarker = "9";

std::unique_ptr<DoorProcess> StartRawListening(const DemoNodeDir& node, uint32_t baud,
                                               int& client) {
  DoorStart start;
  start.directory = node.path;
  start.args = {"--com1",
                "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) +
                    ",raw,baud=" + std::to_string(baud),
                "--console",
                "none",
                "--log",
                (node.path / "visit.log").string()};
  auto door = std::make_unique<DoorProcess>(start);
  std::optional<uint16_t> port = door->ListenPort();
  if (!port) {
    ADD_FAILURE() << "no listening port reported: " << door->Stderr();
    return door;
  }
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return door;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

// Every burst is tried many times at one rate and a few times at the others: the judging does not
// depend on the rate, but a rate's own pacing might split a burst.
struct RateCase {
  uint32_t baud;
  int tries;
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.baud << " bps, " << c.tries << " tries";
}

class KeyBurstAtRate : public ::testing::TestWithParam<RateCase> {};

// The demo's menu screen is 2 KB, some nine seconds at 2400 bps: this node's is one short row,
// the menu's own banner and prompt below it as ever.
void WriteShortMenuScreen(const DemoNodeDir& node) {
  std::ofstream(node.path / "screen1.ans", std::ios::binary) << "\x1b[2J\x1b[5;30fKey bursts";
}

TEST_P(KeyBurstAtRate, EveryBurstIsOneKeyText) {
  DemoNodeDir node;
  WriteShortMenuScreen(node);
  int client = -1;
  auto door = StartRawListening(node, GetParam().baud, client);
  ASSERT_GE(client, 0);
  CallerScreen caller(client);
  // At 2400 bps a lap of the marquee takes seconds: wait for the screens with patience to match.
  ASSERT_TRUE(caller.Until(MarqueeShown(caller), 60s));
  bool menu = caller.KeepPressingUntil(kAnyKey, TitleShown(caller));
  for (int again = 0; menu && again < 4 && !caller.Shows(23, 31, kMainPrompt); ++again) {
    caller.UntilStill(40ms, 30s);  // the title drawn to its end: a key sooner is flushed
    caller.Send(kAnyKey);
    caller.Until(MainMenuShown(caller), 30s);
  }
  ASSERT_TRUE(menu && caller.Shows(23, 31, kMainPrompt)) << Printable(caller.Received());
  caller.UntilStill(200ms, 30s);  // the rest of the menu screen

  for (const BurstCase& c : kBursts) {
    for (int attempt = 0; attempt < GetParam().tries; ++attempt) {
      const size_t before = caller.Received().size();
      ASSERT_TRUE(caller.Send(c.burst));
      // The marker goes in a write of its own, a moment later; should it still share the burst's
      // read, it is sent again until its echo shows.
      std::this_thread::sleep_for(15ms);
      bool echoed = false;
      for (int again = 0; again < 10 && !echoed; ++again) {
        caller.Send(kMarker);
        echoed = caller.Until(
            [&] { return caller.Received().size() > before && caller.Received().back() == '9'; },
            1500ms);
      }
      ASSERT_TRUE(echoed) << c.name << ", try " << attempt << ": no echo of the marker";
      std::string between = caller.Received().substr(before);
      between.erase(std::remove(between.begin(), between.end(), '9'), between.end());
      ASSERT_EQ(Printable(between), Printable(c.echo))
          << c.name << " at " << GetParam().baud << " bps, try " << attempt << " of "
          << GetParam().tries;
    }
  }
  // Still at the main menu: no burst ended the choice.
  EXPECT_TRUE(caller.Shows(23, 31, kMainPrompt));
  caller.Hangup();
  EXPECT_EQ(door->WaitExit(), 0);
}

// A paste bigger than the driver's ring, in one write: the handler holds the caller back at its
// mark, the rest waits on the host's side, and the menu echoes every byte in order.
TEST(KeyBurst, PasteBiggerThanTheRingLosesNothing) {
  DemoNodeDir node;
  int client = -1;
  auto door = StartRawListening(node, 115200, client);
  ASSERT_GE(client, 0);
  CallerScreen caller(client);
  ASSERT_TRUE(ReachMainMenu(caller));
  caller.UntilStill(200ms, 30s);
  std::string paste;
  for (int i = 0; i < 6000; ++i) paste += static_cast<char>('a' + i % 26);
  const size_t before = caller.Received().size();
  ASSERT_TRUE(caller.Send(paste));
  // The echo, with the XOFF and XON the driver sent the caller on the way.
  auto echo = [&] {
    std::string text = caller.Received().substr(before);
    std::erase_if(text, [](char c) { return c == 0x11 || c == 0x13; });
    return text;
  };
  ASSERT_TRUE(caller.Until([&] { return echo().size() >= paste.size(); }, 30s));
  EXPECT_TRUE(echo() == paste) << echo().size() << " bytes echoed";
  EXPECT_NE(caller.Received().find('\x13', before), std::string::npos) << "never held back";
  caller.Hangup();
  EXPECT_EQ(door->WaitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, KeyBurstAtRate,
                         ::testing::Values(RateCase{2400, 5}, RateCase{38400, 3},
                                           RateCase{115200, 30}),
                         [](const auto& info) {
                           // Not a bare number: ctest would take it for an index to replace.
                           return "At" + std::to_string(info.param.baud) + "Bps";
                         });

}  // namespace
}  // namespace brenvix
