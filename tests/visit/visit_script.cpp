/*
 * Plays a script by handing each step to the Runner overload for its type, which drives the
 * harness or checks what it shows. The Runner remembers how far the caller's stream has been read:
 * CallerReceives, CallerNext and VisitEnds move that position, and most stream checks look only at
 * the bytes before it. A failed comparison is recorded and the script goes on, while a false
 * return, as from a caller wait that ran out, ends it.
 */
#include "visit_script.h"

#include <sstream>

#include "tests/support/wait_until.h"

namespace brenvix::testing::script {
namespace {

// Makes control and high bytes readable in failure messages: ESC becomes \e, and a carriage
// return, 0x0d, becomes \x0D from kHex[0] and kHex[13]. The loop variable is unsigned so that a
// byte such as 0xDB gives the indexes 13 and 11 and not a negative one.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1b) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool RowShows(VisitHarness& h, int row, const std::string& text, std::optional<int> column) {
  const std::string shown = h.ScreenRow(row);
  if (!column) return shown.find(text) != std::string::npos;
  // Columns count from 1, so column 3 compares from index 2. The size check comes first because
  // compare throws when its start lies past the end. Text running off the row fails to match: five
  // characters from column 78 of an 80-character row meet only three.
  const auto at = static_cast<std::size_t>(*column - 1);
  return at <= shown.size() && shown.compare(at, text.size(), text) == 0;
}

// The search resumes one byte after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

// Rows are searched one by one, so text that wraps from one row to the next is not found.
bool ScreenShows(VisitHarness& h, const std::string& text) {
  for (int row = 1; row <= 25; ++row) {
    if (RowShows(h, row, text, std::nullopt)) return true;
  }
  return false;
}

// Runs one step; false when the script cannot go on.
class Runner {
 public:
  explicit Runner(VisitHarness& h) : h_(h) {}

  bool operator()(const LocalKeys& s) {
    h_.Keys(s.keys);
    return true;
  }
  bool operator()(const Start&) {
    h_.Start();
    return true;
  }
  bool operator()(const CallerTypes& s) {
    // The input routine flushes the line before it first looks: wait until it is waiting.
    h_.WaitUntilPolling();
    // A failed ASSERT inside WaitUntilPolling only returns from that function, so the failure has
    // to be asked for here before any byte is sent.
    if (!::testing::Test::HasFatalFailure()) h_.CallerSendsNow(s.bytes);
    return !::testing::Test::HasFatalFailure();
  }
  bool operator()(const CallerSends& s) {
    h_.CallerSendsNow(s.bytes);
    return !::testing::Test::HasFatalFailure();
  }
  bool operator()(const CallerHangsUp&) {
    h_.CallerHangsUp();
    return true;
  }
  bool operator()(const InputWaits&) {
    h_.WaitUntilPolling();
    return !::testing::Test::HasFatalFailure();
  }
  bool operator()(const NodeFileChanges& s) {
    h_.WriteFile(s.name, s.bytes);
    return true;
  }
  bool operator()(const DateBecomes& s) {
    h_.SetDate(s.year, s.month, s.day);
    return true;
  }
  bool operator()(const CallerReceives& s) {
    // WaitFor gives the position just past the match, which becomes the new reading position.
    // Bytes between the old position and the match are skipped without complaint; CallerNext is
    // the step that allows no gap.
    const std::size_t end = h_.Caller().WaitFor(s.text, seen_);
    EXPECT_NE(end, std::string::npos)
        << "the caller never received \"" << Printable(s.text) << "\" after byte " << seen_;
    if (end == std::string::npos) return false;
    seen_ = end;
    return true;
  }
  bool operator()(const CallerNext& s) {
    // With 100 bytes read and 4 expected, this waits until 104 have arrived and compares bytes 100
    // to 103. A mismatch still moves the position on, so later steps stay lined up.
    const std::size_t end = seen_ + s.bytes.size();
    const bool in = h_.Caller().Await([&](const auto& r) { return r.received.size() >= end; });
    EXPECT_TRUE(in) << "the caller never received " << s.bytes.size() << " bytes after byte "
                    << seen_;
    if (!in) return false;
    EXPECT_EQ(Printable(h_.Caller().Received().substr(seen_, s.bytes.size())), Printable(s.bytes))
        << "the caller's bytes after byte " << seen_;
    seen_ = end;
    return true;
  }
  bool operator()(const CallerStreamStarts& s) {
    EXPECT_TRUE(Seen().starts_with(s.bytes))
        << "the caller's bytes do not start with \"" << Printable(s.bytes) << "\"";
    return true;
  }
  bool operator()(const CallerStreamEnds& s) {
    EXPECT_TRUE(Seen().ends_with(s.bytes))
        << "the caller's bytes do not end with \"" << Printable(s.bytes) << "\"";
    return true;
  }
  bool operator()(const CallerStreamHas& s) {
    EXPECT_NE(Seen().find(s.bytes), std::string::npos)
        << "the caller never received \"" << Printable(s.bytes) << "\"";
    return true;
  }
  bool operator()(const CallerStreamLacks& s) {
    // Searches everything received up to now, even past the reading position, unlike the other
    // stream checks.
    EXPECT_EQ(h_.Caller().Received().find(s.bytes), std::string::npos)
        << "the caller received \"" << Printable(s.bytes) << "\"";
    return true;
  }
  bool operator()(const CallerStreamAt& s) {
    const std::string got = Seen();
    // substr throws when its start is past the end; the clamp turns a too large offset into an
    // ordinary failed comparison.
    EXPECT_EQ(Printable(got.substr(std::min(s.offset, got.size()), s.bytes.size())),
              Printable(s.bytes))
        << "at byte " << s.offset << " of what the caller received";
    return true;
  }
  bool operator()(const CallerStreamIs& s) {
    EXPECT_EQ(Printable(Seen()), Printable(s.bytes)) << "what the caller received";
    return true;
  }
  bool operator()(const CallerStreamCount& s) {
    EXPECT_EQ(Count(Seen(), s.bytes), s.times)
        << "times the caller received \"" << Printable(s.bytes) << "\"";
    return true;
  }
  bool operator()(const LocalRowShows& s) {
    // The visit draws on its own thread, so the row is polled until the text appears. A wait that
    // runs out is recorded, but the script carries on.
    const bool shown = WaitUntil([&] { return RowShows(h_, s.row, s.text, s.column); });
    EXPECT_TRUE(shown) << "local row " << s.row << " never showed \"" << s.text << "\""
                       << (s.column ? " at column " + std::to_string(*s.column) : "")
                       << "; it shows \"" << h_.ScreenRow(s.row) << "\"";
    return true;
  }
  bool operator()(const LocalRowLacks& s) {
    EXPECT_FALSE(RowShows(h_, s.row, s.text, std::nullopt))
        << "local row " << s.row << " shows \"" << s.text << "\"";
    return true;
  }
  bool operator()(const LocalScreenShows& s) {
    EXPECT_TRUE(WaitUntil([&] { return ScreenShows(h_, s.text); }))
        << "no local row ever showed \"" << s.text << "\"";
    return true;
  }
  bool operator()(const LocalCell& s) {
    // Looks once and does not wait, so a step before it should have seen the drawing done. Row 1,
    // column 1 is cells[0][0].
    const Cell cell = h_.Screen().cells[s.row - 1][s.column - 1];
    const std::string at = "local cell " + std::to_string(s.row) + "," + std::to_string(s.column);
    if (s.ch) {
      EXPECT_EQ(static_cast<char>(cell.ch), *s.ch) << at;
    }
    if (s.foreground) {
      EXPECT_EQ(cell.foreground, *s.foreground) << at;
    }
    if (s.blink) {
      EXPECT_EQ(cell.blink, *s.blink) << at;
    }
    return true;
  }
  bool operator()(const VisitEnds& s) {
    const bool ended = h_.WaitForEnd();
    EXPECT_TRUE(ended) << "the visit did not end by itself";
    if (!ended) return false;
    EXPECT_EQ(h_.ExitStatus(), s.status);
    // The visit's thread has been joined by now, so the stream checks that follow cover the whole
    // of it.
    seen_ = h_.Caller().Received().size();  // all the caller got is in
    return true;
  }
  bool operator()(const FileThere& s) {
    EXPECT_TRUE(h_.Exists(s.name)) << s.name << " is gone";
    return true;
  }
  bool operator()(const FileGone& s) {
    EXPECT_FALSE(h_.Exists(s.name)) << s.name << " is still there";
    return true;
  }
  bool operator()(const FileHolds& s) {
    EXPECT_EQ(Printable(h_.ReadFile(s.name)), Printable(s.bytes)) << "in " << s.name;
    return true;
  }
  bool operator()(const LineDtr& s) {
    EXPECT_EQ(h_.LineDtr(), s.on) << "DTR";
    return true;
  }
  bool operator()(const DtrNeverChanged&) {
    // Looks at the changes recorded at the caller's end, so a drop that was raised again counts
    // too, which LineDtr would miss.
    EXPECT_TRUE(h_.Caller().DtrChanges().empty()) << "the caller's end saw DTR change";
    return true;
  }
  bool operator()(const Port& s) {
    EXPECT_EQ(h_.Com().portState, s.state) << "the port's state";
    if (s.base) {
      EXPECT_EQ(h_.Com().portBase, *s.base) << "the port's base address";
    }
    if (s.carrierWatch) {
      EXPECT_EQ(h_.Com().carrierWatch, *s.carrierWatch) << "the carrier watch";
    }
    return true;
  }
  bool operator()(const Launches& s) {
    const auto launched = h_.Launches();
    EXPECT_EQ(launched.size(), s.launches.size()) << "programs launched";
    // Compares only the launches both lists have, so a wrong count is reported above without
    // reading past the shorter list.
    for (std::size_t n = 0; n < std::min(launched.size(), s.launches.size()); ++n) {
      // Only the file name is compared, since the directory in front of it may differ from run to
      // run.
      EXPECT_EQ(launched[n].program.filename(), s.launches[n].program) << "launch " << n + 1;
      EXPECT_EQ(launched[n].arguments, s.launches[n].arguments) << "launch " << n + 1;
    }
    return true;
  }
  bool operator()(const ClockDate& s) {
    EXPECT_EQ(h_.Pc().ClockDateText(), s.text) << "the PC's date";
    return true;
  }
  bool operator()(const Check& s) {
    SCOPED_TRACE(s.what);
    s.check(h_);
    // A failed ASSERT inside the check ends the script; a failed EXPECT lets it go on.
    return !::testing::Test::HasFatalFailure();
  }

 private:
  // What the caller received as far as the script has read it.
  std::string Seen() const { return h_.Caller().Received().substr(0, seen_); }

  VisitHarness& h_;
  std::size_t seen_ = 0;  // where the caller's stream was read up to
};

}  // namespace

void Run(VisitHarness& h, const Script& steps) {
  // One Runner serves all the steps, because the reading position has to carry over from each step
  // to the next.
  Runner runner(h);
  for (std::size_t n = 0; n < steps.size(); ++n) {
    SCOPED_TRACE("step " + std::to_string(n + 1) + " of the script");
    // Nothing needs reporting here: a step that returns false has already recorded its failure.
    if (!std::visit(runner, steps[n])) return;
  }
}

}  // namespace brenvix::testing::script
