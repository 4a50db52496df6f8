#pragma once
// The drop-file formats the BBSes write, as one table: which line of each holds the caller's
// name, location, minutes, line speed and port. The visit's import and `brenvix check` both
// read a drop file through it.
#include <vector>

#include "text/text.h"

namespace brenvix {

// How a format says which port the caller is on (and whether the caller is local).
enum class PortRule {
  kFourthCharacter,  // "COM1:" / "COM1": the port digit is the line's 4th character; 0 is local
  kWholeLine,        // the line is the port number; 0 is local
  kDoor32CommType,   // DOOR32.SYS: comm type 0 local, 1 serial (port on the handle line), 2 telnet
  kRemoteFlag,       // CHAIN.TXT: a remote flag (0 local), then the port on a line of its own
};

enum class MinutesUnit { kMinutes, kSeconds };

struct DropLayout {
  const char* name;   // the copy's name in lower case; a '#' stands for any node digit
  const char* title;  // as the BBSes write it, for messages
  int lineCount;      // lines read; a shorter file ends the visit
  PortRule portRule;
  int portLine;
  int portLine2;  // kDoor32CommType: the handle; kRemoteFlag: the port; else 0
  int baudLine;
  bool baudFirstWord;  // "38400 BAUD,N,8,1": the speed is the text before the first blank
  int nameLine;
  int nameLine2;   // a last name joined to the first with one blank, or 0
  int detailLine;  // 0: the format holds no location, the detail is empty
  int minutesLine;
  MinutesUnit minutesUnit;
};

// DOOR32.SYS comm types.
enum class Door32CommType { kLocal = 0, kSerial = 1, kTelnet = 2, kUnknown = -1 };
// Line 1 of a DOOR32.SYS, blanks around the digit allowed.
Door32CommType ReadDoor32CommType(const Text& line);

// The caller's fields that a drop file gives the visit.
struct DropFields {
  Text BaudText, PortText, MinutesLeft, CallerName, CallerDetail;
};

// Every format, door.sys and sfdoors.dat first.
const std::vector<DropLayout>& DropLayouts();
// The layout for a drop file's name (compared in lower case), or null for a name of no format.
const DropLayout* FindDropLayout(const Text& dropName);
// The fields from the layout's lines (lines.size() == layout.lineCount). Minutes given in
// seconds become the whole minutes left, rounded down; that number's text may raise "Overflow"
// or "Type mismatch" as any minutes line would. A DOOR32.SYS of an unknown comm type gives an
// empty port text: no port, not local.
DropFields ReadDropFields(const DropLayout& layout, const std::vector<Text>& lines);

}  // namespace brenvix
