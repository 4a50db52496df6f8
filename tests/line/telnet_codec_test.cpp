#include "line/telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brenvix {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct Read {
  int atMs;           // when the bytes arrive, after the first read
  std::string bytes;  // what the client sent in this read
  std::string keys;   // what the program must see from it
};

struct EnterCase {
  const char* name;
  std::vector<Read> reads;
};

class TelnetEnter : public ::testing::TestWithParam<EnterCase> {};

TEST_P(TelnetEnter, ReachesTheProgramAtOnceAndFoldsItsPair) {
  Clock::time_point now{};
  auto codec = MakeTelnetCodec([&] { return now; });
  const Clock::time_point start = now + std::chrono::hours(1);
  for (const Read& read : GetParam().reads) {
    now = start + milliseconds(read.atMs);
    std::string data, reply;
    codec->Decode(read.bytes.data(), read.bytes.size(), data, reply);
    EXPECT_EQ(data, read.keys) << "read at " << read.atMs << " ms";
    EXPECT_EQ(reply, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetEnter,
    ::testing::Values(
        EnterCase{"LoneCrIsNotHeldForTheNextByte", {{0, "1\r", "1\r"}, {5000, "2", "2"}}},
        EnterCase{"CrLfInOneRead", {{0, "q\r\n", "q\r"}}},
        EnterCase{"CrNulInOneRead", {{0, "q\r\0"s, "q\r"}}},
        EnterCase{"LfSoonAfterInTheNextRead", {{0, "\r", "\r"}, {5, "\n", ""}}},
        EnterCase{"NulJustInsideTheWindow", {{0, "\r", "\r"}, {20, "\0x"s, "x"}}},
        EnterCase{"LfAfterTheWindowIsAKey", {{0, "\r", "\r"}, {21, "\n", "\n"}}},
        EnterCase{"NulLongAfterIsAKey", {{0, "\r", "\r"}, {3000, "\0"s, "\0"s}}},
        EnterCase{"OnlyOneByteFolds", {{0, "\r\n\n\r\0\0"s, "\r\n\r\0"s}}},
        EnterCase{"TwoEntersEachFolded", {{0, "\r", "\r"}, {1, "\n\r", "\r"}, {2, "\0"s, ""}}}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

// A caller that starts compressing its side without our agreement: the subnegotiation is dropped
// and the keys after it stay keys, however the reads were cut.
TEST(TelnetCodec, AnUnagreedCompressionStartIsIgnored) {
  const std::string sent =
      "a\xff\xfa\x56\xff\xf0"
      "bc\xff\xfa\x55\xff\xff\xff\xf0"
      "d\xff\xff"
      "e"s;
  for (std::size_t step : {sent.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    auto codec = MakeTelnetCodec();
    std::string data, reply;
    for (std::size_t at = 0; at < sent.size(); at += step) {
      codec->Decode(sent.data() + at, std::min(step, sent.size() - at), data, reply);
    }
    EXPECT_EQ(data,
              "abcd\xff"
              "e"s)
        << "reads of " << step;
  }
}

}  // namespace
}  // namespace brenvix
