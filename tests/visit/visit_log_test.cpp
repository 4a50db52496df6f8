// The lines a visit leaves in the sysop's event log, byte for byte: `brenvix stats` reads logs
// already written, so these texts hold still.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "caller_texts.h"
#include "visit_harness.h"

namespace brenvix::testing {
namespace {

struct LoggedVisit {
  const char* what;
  std::string minutes;                        // granted by door.sys
  std::vector<std::string> keys;              // local keys, queued at once
  std::function<void(VisitHarness&)> during;  // what happens once the visit runs, if anything
  std::vector<std::string> lines;             // after "visit started in NODE" and the caller's line
};

void PrintTo(const LoggedVisit& visit, std::ostream* out) { *out << visit.what; }

const LoggedVisit kVisits[] = {
    {"two launches, one of them of nothing, then quit",
     "60",
     With(kPastTitle, {"2", "\r", "3", "\r", " ", " ", "2", "\r", "4", "\r", " ", " ", "q", "\r"}),
     nullptr,
     {"launch: call 2exe3 2400 1", "launch returned: 2exe3", "launch: call 2exe4 2400 1",
      "launch found no program: 2exe4", "launch returned: 2exe4", "visit ended: the caller quit"}},
    {"time used up", "5", {" "}, nullptr, {"visit ended: time used up"}},
    {"carrier lost at the main menu",
     "60",
     kPastTitle,
     [](VisitHarness& h) {
       ASSERT_NE(h.Caller().WaitFor(kMainPrompt), std::string::npos);
       h.CallerHangsUp();
     },
     {"carrier lost", "visit ended: carrier lost, line hung up"}},
    {"an error",
     "60",
     With(kPastTitle, {"1", ".", "5", "\r"}),
     nullptr,
     {"visit ended on an error: File not found in CategoryMenu"}},
};

class VisitLog : public ::testing::TestWithParam<LoggedVisit> {};

TEST_P(VisitLog, HoldsTheEventTexts) {
  const LoggedVisit& visit = GetParam();
  VisitHarness h;
  h.SetTime(10, 25);
  h.WriteNode(DoorSys("COM1:", "2400", visit.minutes));
  h.WriteFile("2exe3.bat", "@ECHO OFF\r\nREM nothing to run\r\n");
  h.Keys(visit.keys);
  h.Start();
  if (visit.during) visit.during(h);
  ASSERT_TRUE(h.WaitForEnd());
  std::vector<std::string> wanted = {"visit started in " + h.Node().string(), "caller: Ann Smith"};
  wanted.insert(wanted.end(), visit.lines.begin(), visit.lines.end());
  EXPECT_EQ(h.Log(), wanted);
}

INSTANTIATE_TEST_SUITE_P(Endings, VisitLog, ::testing::ValuesIn(kVisits),
                         [](const ::testing::TestParamInfo<LoggedVisit>& info) {
                           return "Visit" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace brenvix::testing
