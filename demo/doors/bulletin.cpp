// One-screen bulletins of the demo node, each left with a key.
// Started as: bulletin news|rules|record|line|about|dos SPEED PORT
#include <fstream>
#include <string>
#include <vector>

#include "door_io.h"

using namespace demo_door;

namespace {

constexpr int kFrameColour = 9, kTitleColour = 15, kTextColour = 7, kFieldColour = 14;
// The width counts both edges: columns 9 to 72 are used, which leaves 8 free on either side of an
// 80-column screen.
constexpr int kWidth = 64, kLeft = 9;

// Takes the byte unsigned so that box-drawing codes above 127 can be passed as plain numbers. The
// count must not be negative, because it converts to an unsigned size.
std::string Repeat(unsigned char ch, int count) {
  return std::string(count, static_cast<char>(ch));
}

// A framed page: the title in the top edge, one text row per entry.
std::string Page(const std::string& title, const std::vector<std::string>& rows,
                 const std::string& footer = "Press any key to return to the menu") {
  // The edge's fixed parts take 5 columns: corner, bar and space before the title, space and
  // corner after it. "Line Check" has 10 letters, so 49 bars follow and the edge comes to 64. A
  // title may therefore have at most 59 characters.
  std::string out = Clear() + At(3, kLeft) + Colour(kFrameColour) + "\xC9\xCD " +
                    Colour(kTitleColour) + title + Colour(kFrameColour) + " " +
                    Repeat(0xCD, kWidth - 5 - static_cast<int>(title.size())) + "\xBB";
  int row = 4;
  for (const std::string& text : rows) {
    // Text is cut to 60 characters, so a long value from a drop file cannot push the right edge
    // out of place. The padding then fills up to 61, which leaves at least one blank before the
    // edge: a text of 23 gets 38 blanks.
    std::string cut = text.substr(0, kWidth - 4);
    out += At(row, kLeft) + Colour(kFrameColour) + "\xBA " + Colour(kTextColour) + cut +
           std::string(kWidth - 3 - cut.size(), ' ') + Colour(kFrameColour) + "\xBA";
    ++row;
  }
  out += At(row, kLeft) + Colour(kFrameColour) + "\xC8" + Repeat(0xCD, kWidth - 2) + "\xBC";
  // The cursor stays right behind the footer; a caller of Page that wants it elsewhere appends its
  // own At.
  return out + At(row + 2, kLeft) + Colour(kTextColour) + footer;
}

// A drop file the menu copied into our directory, one entry per line; none if it is not there.
std::vector<std::string> DropFileLines(const char* name) {
  // A file that cannot be opened fails the first getline, so the result is simply empty and
  // Record's size tests reject it.
  std::ifstream in(name, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line, '\n')) {
    // Drops the CR of a CR LF end; lines ending in LF alone pass unchanged.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The caller as the BBS wrote them: door.sys, or door32.sys when the node runs on that one.
std::vector<std::string> Record() {
  // The size test covers the highest index used below, 18, so a shorter door.sys is passed over
  // and door32.sys gets its turn. When both files are long enough, door.sys wins. Indexes count
  // from 0: lines[9] is the file's tenth line.
  if (std::vector<std::string> lines = DropFileLines("door.sys"); lines.size() >= 19) {
    return {"",
            "Name ............ " + lines[9],
            "Calling from .... " + lines[10],
            "Line ............ " + lines[0] + " at " + lines[1],
            "Minutes granted . " + lines[18],
            "",
            "This is what the BBS wrote into door.sys for this call."};
  }
  if (std::vector<std::string> lines = DropFileLines("door32.sys"); lines.size() >= 11) {
    static const char* const kConnections[] = {"local", "serial", "telnet"};
    const std::string& type = lines[0];
    // The length and range tests come before the digit is used as an index: "2" gives "telnet",
    // while "7" or an empty line is shown as it stands.
    const std::string how =
        type.size() == 1 && type[0] >= '0' && type[0] <= '2' ? kConnections[type[0] - '0'] : type;
    return {"",
            "Name ............ " + lines[5] + " (" + lines[6] + ")",
            "Line ............ " + how + " at " + lines[2],
            "Minutes granted . " + lines[8],
            "",
            "This is what the BBS wrote into door32.sys for this call."};
  }
  return {"", "There is no door.sys or door32.sys in this directory to read.", ""};
}

// Shows the line's texts, then echoes whatever the caller types until an empty line.
void LineCheck(CallerLine& line, const std::string& speed, const std::string& port) {
  // Seven rows put the bottom edge on row 11 and the empty footer on row 13, so the prompt starts
  // below the frame on row 15.
  line.Send(Page("Line Check",
                 {"", "Speed text ...... " + speed, "Port text ....... " + port, "",
                  "Type a line and press Enter: it comes back to you.",
                  "An empty line returns to the menu.", ""},
                 "") +
            At(15, 1));
  for (;;) {
    line.Send(Colour(kFieldColour) + "  > ");
    std::optional<std::string> typed = line.ReadLine(60);
    // A lost line gives no value at all, so that is tested before the text is looked at; either
    // case ends the loop.
    if (!typed || typed->empty()) return;
    line.Send(Colour(kTextColour) +
              Line("  you typed \"" + *typed + "\" (" + std::to_string(typed->size()) + " bytes)"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Missing arguments fall back to the news page and to empty speed and port texts.
  const std::string which = argc > 1 ? argv[1] : "news";
  const std::string speed = argc > 2 ? argv[2] : "";
  const std::string port = argc > 3 ? argv[3] : "";
  // Lives until main returns, so each return below also puts the terminal's mode back.
  CallerLine line;
  // Handled apart from the pages, since it runs its own dialogue and ends on an empty line rather
  // than on a key.
  if (which == "line") {
    LineCheck(line, speed, port);
    return 0;
  }
  std::string page;
  if (which == "rules") {
    page = Page("House Rules",
                {"", "1. Be kind to the other callers.", "2. One account per caller.",
                 "3. Say goodbye with Q, not with the hang-up button.",
                 "4. Leave the doors as you found them.", "5. The sysop's word is final.", ""});
  } else if (which == "record") {
    page = Page("Your Record", Record());
  } else if (which == "about") {
    page = Page("About Brenvix", {"", "Brenvix is a door menu: pick a category, pick a program,",
                                  "and the sysop's batch file starts it on your line.",
                                  "When the program ends you are back at the menu, and the",
                                  "minutes you spent are charged to your time for today.", "",
                                  "This demo node runs on an emulated PC of our own."});
  } else if (which == "dos") {
    page =
        Page("About DOS Doors", {"", "Entries 1 and 2 are DOS programs: brenvix dosdoor runs them",
                                 "under DOSBox, with its COM1 on your line. UART Echo drives",
                                 "the serial chip itself and waits for carrier; INT 14h Echo",
                                 "sends through the BIOS. Both greet you by name and echo",
                                 "what you type until q. They need DOSBox on this host: without",
                                 "it you read \"DOSBox is not installed\" and come back here."});
  } else {
    // Also the page for a word that matches none of the names above.
    page = Page("System News", {"", "The demo node is open.", "",
                                "Three games, three bulletins, three small tools",
                                "and two DOS doors wait behind the menus. Every one",
                                "of them returns you here when it ends.", ""});
  }
  line.Send(page);
  // Returns at once when the line is gone, and the Send after it then does nothing, so a hang-up
  // cannot leave the program waiting here.
  line.ReadKey();
  line.Send(Clear());
  return 0;
}
