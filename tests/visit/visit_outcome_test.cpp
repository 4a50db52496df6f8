// How a visit ended, as the host hears it: the ending and, after a failing step, its error line.
#include <gtest/gtest.h>

#include "caller_texts.h"
#include "visit_harness.h"

namespace brenvix::testing {
namespace {

// `play` gets a harness whose node is already laid out for a 60-minute caller; it may change the
// files, and it has to call Start itself, or the wait for the end runs out.
struct OutcomeCase {
  const char* name;
  std::function<void(VisitHarness&)> play;
  VisitEnd how;
  const char* errorLine;
};

// GoogleTest finds this by its name and prints the case's name in place of the struct's raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class VisitOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(VisitOutcomes, RunVisitAnswersHowTheVisitEnded) {
  const OutcomeCase& c = GetParam();
  VisitHarness h;
  h.WriteNode(DoorSys("COM1:", "2400", "60"));
  c.play(h);
  // An ASSERT that fails inside `play` only leaves that lambda, so the test still comes here and
  // waits for the visit.
  ASSERT_TRUE(h.WaitForEnd());
  const std::optional<VisitOutcome> outcome = h.Outcome();
  // Stops the test before the optional is dereferenced below.
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->how, c.how);
  EXPECT_EQ(outcome->errorLine, c.errorLine);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Visit, VisitOutcomes,
    ::testing::Values(OutcomeCase{"QuitAtTheMainMenu",
                                  [](VisitHarness& h) {
                                    h.Keys(With(kPastTitle, {"q", "\r"}));
                                    h.Start();
                                  },
                                  VisitEnd::kQuit, ""},
                      OutcomeCase{"QuitAtACategoryMenu",
                                  [](VisitHarness& h) {
                                    h.Keys(With(kPastTitle, {"2", "\r", "Q", "\r"}));
                                    h.Start();
                                  },
                                  VisitEnd::kQuit, ""},
                      OutcomeCase{"AnUnknownDropFileName",
                                  [](VisitHarness& h) {
                                    NodeFiles files;
                                    // The second line names the drop file, callinfo.bbs in place
                                    // of the default door.sys. The file exists, yet the visit is
                                    // expected to end as a quit and not as an error.
                                    files.brenvixCfg =
                                        "bbs\r\ncallinfo.bbs\r\nTest Node\r\nx\r\ny\r\n";
                                    h.WriteNode("", files);
                                    h.WriteFile("bbs/callinfo.bbs", "whatever\r\n");
                                    h.Start();
                                  },
                                  VisitEnd::kQuit, ""},
                      OutcomeCase{"FiveMinutesLeft",
                                  [](VisitHarness& h) {
                                    // Overwrites the door.sys that granted 60 minutes. With 5
                                    // granted, a single key is enough for the visit to end as out
                                    // of time.
                                    h.WriteNode(DoorSys("COM1:", "2400", "5"));
                                    h.Keys({" "});
                                    h.Start();
                                  },
                                  VisitEnd::kTimeUp, ""},
                      OutcomeCase{"CarrierLostAtTheMainMenu",
                                  [](VisitHarness& h) {
                                    h.Keys(kPastTitle);
                                    h.Start();
                                    // Waiting for the prompt makes sure that the carrier drops at
                                    // the main menu and not during an earlier screen.
                                    ASSERT_NE(h.Caller().WaitFor(kMainPrompt), std::string::npos);
                                    h.CallerHangsUp();
                                  },
                                  VisitEnd::kCarrierLost, ""},
                      OutcomeCase{"AMissingBrenvixCfg",
                                  [](VisitHarness& h) {
                                    // The test body has already written this file, so it is taken
                                    // away again before the visit starts.
                                    std::filesystem::remove(h.Node() / "brenvix.cfg");
                                    h.Start();
                                  },
                                  VisitEnd::kError, "File not found in ReadMainConfig"},
                      // The step that failed is named even when it ran inside another one.
                      OutcomeCase{"AMissingCategoryScreen",
                                  [](VisitHarness& h) {
                                    // WriteNode lays out only scr1.ans to scr4.ans, so the choice
                                    // 1.5 has no screen of its own to show.
                                    h.Keys(With(kPastTitle, {"1.5", "\r"}));
                                    h.Start();
                                  },
                                  VisitEnd::kError, "File not found in CategoryMenu"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvix::testing
