// A category's entries run up to bbsnum.cfg's program count, whatever its menu count: an entry
// above the program count shows the category again and runs nothing.
#include <gtest/gtest.h>

#include "caller_texts.h"
#include "visit_harness.h"

namespace brenvix::testing {
namespace {

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

struct BoundCase {
  const char* name;
  std::string bbsnum;
  std::string runs;     // an entry of category 1 above the menu count, within the program count
  std::string refused;  // one above the program count
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class CategoryEntries : public ::testing::TestWithParam<BoundCase> {};

TEST_P(CategoryEntries, AreBoundedByTheProgramCount) {
  const BoundCase& c = GetParam();
  VisitHarness h;
  NodeFiles files;
  files.bbsnumCfg = c.bbsnum;
  h.WriteNode(DoorSys("COM1:", "38400", "60"), files);
  for (const std::string& entry : {c.runs, c.refused}) {
    h.WriteFile("1exe" + entry + ".bat", "@ECHO OFF\r\nECHO ran>ran" + entry + ".txt\r\n");
  }
  h.Keys(With(kPastTitle, {"1", "\r", c.refused, "\r", c.runs, "\r", " ", " ", "q", "\r"}));
  h.Start();
  ASSERT_TRUE(h.WaitForEnd());
  EXPECT_FALSE(h.Exists("ran" + c.refused + ".txt"));
  EXPECT_TRUE(h.Exists("ran" + c.runs + ".txt"));
  const std::string got = h.Caller().Received();
  const std::size_t launched = got.find("Please hold.");
  ASSERT_NE(launched, std::string::npos);
  // The refused entry showed the category again before the other one ran.
  EXPECT_EQ(Count(got.substr(0, launched), kCategoryPrompt), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CategoryEntries,
    ::testing::Values(BoundCase{"FewerMenusThanPrograms", "2\r\n5\r\n", "4", "6"},
                      BoundCase{"MoreMenusThanPrograms", "4\r\n2\r\n", "2", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvix::testing
