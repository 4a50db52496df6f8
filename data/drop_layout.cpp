#include "data/drop_layout.h"

#include <cmath>

namespace brenvix {

namespace {

// Line numbers are 1-based, as the formats' own documents count them.
//
// door.sys (the common 52-line form): 1 "COMn:", 2 speed, 10 the caller's full name, 11 calling
//   from, 19 minutes left; 19 lines read.
// sfdoors.dat (Spitfire): 2 name, 5 speed, 6 port, 7 minutes, 32 location; 33 lines read.
// door32.sys (Door32 revision 1): 1 comm type (0 local, 1 serial, 2 telnet), 2 comm or socket
//   handle, 3 speed, 4 BBS name, 5 user record, 6 real name, 7 alias, 8 security level,
//   9 minutes left, 10 emulation, 11 node; no location. 11 lines read.
// dorinfoN.def (RBBS-PC, QuickBBS): 1 BBS name, 2-3 sysop's first and last name, 4 "COMn"
//   (COM0 local), 5 "38400 BAUD,N,8,1", 6 networked, 7-8 caller's first and last name, 9 city,
//   10 graphics, 11 security level, 12 minutes left, 13 (not always written) FOSSIL flag;
//   12 lines read.
// chain.txt (WWIV): 1 user number, 2 alias, 3 real name, 4 callsign, 5 age, 6 gender, 7 gold,
//   8 last on, 9 columns, 10 rows, 11 security level, 12 co-sysop, 13 sysop, 14 ANSI,
//   15 remote (0 at the local console), 16 seconds left, 17 gfiles directory, 18 data
//   directory, 19 log file, 20 speed ("KB" local), 21 COM port, 22 BBS name, 23 sysop name,
//   24 logon time, 25 seconds on, 26-29 upload and download counts, 30 "8N1", 31 port speed;
//   no location. 31 lines read.
const std::vector<DropLayout> kLayouts = {
    {.name = "door.sys",
     .title = "DOOR.SYS",
     .lineCount = 19,
     .portRule = PortRule::kFourthCharacter,
     .portLine = 1,
     .portLine2 = 0,
     .baudLine = 2,
     .baudFirstWord = false,
     .nameLine = 10,
     .nameLine2 = 0,
     .detailLine = 11,
     .minutesLine = 19,
     .minutesUnit = MinutesUnit::kMinutes},
    {.name = "sfdoors.dat",
     .title = "SFDOORS.DAT",
     .lineCount = 33,
     .portRule = PortRule::kWholeLine,
     .portLine = 6,
     .portLine2 = 0,
     .baudLine = 5,
     .baudFirstWord = false,
     .nameLine = 2,
     .nameLine2 = 0,
     .detailLine = 32,
     .minutesLine = 7,
     .minutesUnit = MinutesUnit::kMinutes},
    {.name = "door32.sys",
     .title = "DOOR32.SYS",
     .lineCount = 11,
     .portRule = PortRule::kDoor32CommType,
     .portLine = 1,
     .portLine2 = 2,
     .baudLine = 3,
     .baudFirstWord = false,
     .nameLine = 6,
     .nameLine2 = 0,
     .detailLine = 0,
     .minutesLine = 9,
     .minutesUnit = MinutesUnit::kMinutes},
    {.name = "dorinfo#.def",
     .title = "DORINFO1.DEF",
     .lineCount = 12,
     .portRule = PortRule::kFourthCharacter,
     .portLine = 4,
     .portLine2 = 0,
     .baudLine = 5,
     .baudFirstWord = true,
     .nameLine = 7,
     .nameLine2 = 8,
     .detailLine = 9,
     .minutesLine = 12,
     .minutesUnit = MinutesUnit::kMinutes},
    {.name = "chain.txt",
     .title = "CHAIN.TXT",
     .lineCount = 31,
     .portRule = PortRule::kRemoteFlag,
     .portLine = 15,
     .portLine2 = 21,
     .baudLine = 20,
     .baudFirstWord = false,
     .nameLine = 3,
     .nameLine2 = 0,
     .detailLine = 0,
     .minutesLine = 16,
     .minutesUnit = MinutesUnit::kSeconds},
};

bool NameMatches(const char* pattern, const Text& lower) {
  const Text form(pattern);
  if (form.size() != lower.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '#' ? (lower[i] < '0' || lower[i] > '9') : form[i] != lower[i]) return false;
  }
  return true;
}

Text Trimmed(const Text& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == Text::npos) return "";
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

Text WholeMinutesOf(const Text& secondsLine) {
  const double minutes = std::floor(TextToNumber(secondsLine) / 60);
  const Text text = NumberToText(static_cast<float>(minutes));
  return text[0] == ' ' ? text.substr(1) : text;
}

}  // namespace

Door32CommType ReadDoor32CommType(const Text& line) {
  const Text type = Trimmed(line);
  if (type == "0") return Door32CommType::kLocal;
  if (type == "1") return Door32CommType::kSerial;
  if (type == "2") return Door32CommType::kTelnet;
  return Door32CommType::kUnknown;
}

const std::vector<DropLayout>& DropLayouts() { return kLayouts; }

const DropLayout* FindDropLayout(const Text& dropName) {
  const Text lower = LowerCase(dropName);
  for (const DropLayout& layout : kLayouts) {
    if (NameMatches(layout.name, lower)) return &layout;
  }
  return nullptr;
}

DropFields ReadDropFields(const DropLayout& layout, const std::vector<Text>& lines) {
  auto line = [&](int n) -> const Text& { return lines[static_cast<std::size_t>(n - 1)]; };
  DropFields f;
  f.BaudText = line(layout.baudLine);
  if (layout.baudFirstWord) f.BaudText = f.BaudText.substr(0, f.BaudText.find(' '));
  f.CallerName = line(layout.nameLine);
  if (layout.nameLine2 != 0 && !line(layout.nameLine2).empty()) {
    f.CallerName += " " + line(layout.nameLine2);
  }
  if (layout.detailLine != 0) f.CallerDetail = line(layout.detailLine);
  f.MinutesLeft = layout.minutesUnit == MinutesUnit::kSeconds
                      ? WholeMinutesOf(line(layout.minutesLine))
                      : line(layout.minutesLine);
  switch (layout.portRule) {
    case PortRule::kFourthCharacter:
      f.PortText = TextMid(line(layout.portLine), 4, 1);
      break;
    case PortRule::kWholeLine:
      f.PortText = line(layout.portLine);
      break;
    case PortRule::kDoor32CommType:
      switch (ReadDoor32CommType(line(layout.portLine))) {
        case Door32CommType::kLocal:
          f.PortText = "0";
          break;
        case Door32CommType::kSerial:
          f.PortText = line(layout.portLine2);
          break;
        case Door32CommType::kTelnet:
          f.PortText = "1";
          break;  // the host plugs it into COM1
        case Door32CommType::kUnknown:
          break;
      }
      break;
    case PortRule::kRemoteFlag:
      f.PortText = Trimmed(line(layout.portLine)) == "0" ? Text("0") : line(layout.portLine2);
      break;
  }
  return f;
}

}  // namespace brenvix
