#include "term/input.h"
#include "term/remote.h"
#include "term/screens.h"

namespace brenvix {

namespace {

// One cell of the rectangle: two characters of the spaced title from position i.
struct CellPlace {
  int row;
  int localColumn;
  Text remoteCursor;
};

void DrawCell(Visit& v, const Text& spacedTitle, int i, int colorLimit, int& colorCounter,
              const CellPlace& place) {
  if (++colorCounter > colorLimit) colorCounter = 1;
  v.pc.ConsoleColor(colorCounter, 0);
  SendRemote(v, BuildForeground(colorCounter) + "40m");
  v.pc.ConsoleLocate(place.row, place.localColumn);
  SendRemote(v, place.remoteCursor);
  const Text cell = TextMid(spacedTitle, i, 2);
  v.pc.ConsolePrint(cell);
  SendRemote(v, cell);
  Checkpoint(v);
}

void DrawLap(Visit& v, const Text& spacedTitle, int& colorCounter) {
  for (int i = 1; i <= 39; i += 2) {  // top, left to right
    DrawCell(v, spacedTitle, i, 7, colorCounter,
             {7, 19 + i, Csi + "7;" + PlainDigits(19 + i) + "f"});
  }
  for (int i = 41; i <= 47; i += 2) {  // right, downwards
    const int row = i - 33;
    DrawCell(v, spacedTitle, i, 8, colorCounter, {row, 60, Csi + PlainDigits(row) + ";60f"});
  }
  for (int i = 49; i <= 87;
       i += 2) {  // bottom, right to left; three columns further right remotely
    DrawCell(v, spacedTitle, i, 8, colorCounter,
             {15, 106 - i, Csi + "15;" + PlainDigits(109 - i) + "f"});
  }
  int row = 14;
  for (int i = 88; i <= 94; i += 2, row -= 2) {  // left, upwards
    DrawCell(v, spacedTitle, i, 8, colorCounter, {row, 18, Csi + PlainDigits(row) + ";18f"});
  }
}

}  // namespace

Text BuildSpacedTitle() {
  const Text source = ProgramName + "Ver " + ProgramVersion;
  const std::size_t wanted = 97 + ProgramName.size();
  Text spaced;
  std::size_t position = 0;
  while (spaced.size() < wanted) {
    if (++position > source.size()) position = 1;
    spaced += source[position - 1];
    spaced += ' ';
  }
  return spaced;
}

void RunMarquee(Visit& v) {
  Text spacedTitle = BuildSpacedTitle();
  int colorCounter = 0;
  ComFlush(v.com);
  for (;;) {
    DrawLap(v, spacedTitle, colorCounter);
    // Five hidden characters come to the front: the text moves five cells on.
    spacedTitle = TextMid(spacedTitle, 97, 10) + TextMid(spacedTitle, 1, 96);
    const Text key = PollKeyText(v);
    Checkpoint(v);
    if (key.empty()) continue;
    if (key == "\b") {
      SendRemote(v, kEraseText);
      WaitForKey(v);
    }
    return;
  }
}

}  // namespace brenvix
