#include "menu/menus.h"

#include "app/endings.h"
#include "data/config.h"
#include "menu/launcher.h"
#include "term/input.h"
#include "term/remote.h"
#include "term/screens.h"

namespace brenvix {

namespace {

const Text kMainPrompt = " Press Q to Quit  ";
const Text kCategoryPrompt = "Press R To Return To Menu   Press Q to Quit ";

// Banner, prompt and (locally) the status line, each side in its own order.
void ShowMenuFooter(Visit& v, const Text& prompt) {
  CycleState& c = v.cycle;
  const int bannerColumn = RoundToWhole(c.BannerColumn);
  v.pc.ConsoleLocate(22, bannerColumn);
  SendRemote(v, Csi + "31;40m");
  v.pc.ConsoleColor(4, 0);
  SendRemote(v, CursorSeq(22, bannerColumn));
  v.pc.ConsolePrint(c.BannerLine);
  SendRemote(v, c.BannerLine);
  v.pc.ConsoleColor(14, 0);
  SendRemote(v, Csi + "31;40m");
  Checkpoint(v);
  const int promptColumn = CentredColumn(prompt);
  v.pc.ConsoleLocate(23, promptColumn);
  v.pc.ConsolePrint(prompt);
  SendRemote(v, CursorSeq(23, promptColumn) + prompt);
  v.pc.ConsoleColor(12, 0);
  v.pc.ConsoleLocate(24, RoundToWhole(c.StatusColumn));
  v.pc.ConsolePrint(c.StatusLine);
  Checkpoint(v);
}

bool IsLetter(const Text& choice, const char* letter) {
  return CompareText(UpperCase(choice), letter) == 0;
}

}  // namespace

Text ReadScreenText(Visit& v, const Text& name) {
  Text screen;
  FileNumber file = v.pc.FileOpenRead(name);
  while (!v.pc.FileAtEnd(file)) AppendText(screen, v.pc.FileReadLine(file));
  v.pc.FileClose(file);
  return screen;
}

double ChoiceNumber(const Text& choice) {
  // What the caller types must not end the visit: "1E999" or "99999%" is simply no valid choice.
  try {
    return TextToNumber(choice);
  } catch (const RunError&) {
    return 0;
  }
}

void MainMenu(Visit& v) {
  CycleState& c = v.cycle;
  for (;;) {
    v.where = "MainMenu";
    ShowingScreen(v, "main menu");
    ShowSplash(v);
    Checkpoint(v);
    v.pc.RunCommand("type screen1.ans");
    Checkpoint(v);
    const Text screen = ReadScreenText(v, "screen1.ans");
    Checkpoint(v);
    SendRemote(v, ClearSeq);
    SendRemote(v, screen);
    Checkpoint(v);
    ShowMenuFooter(v, kMainPrompt);
    ReadMenuSizes(v);
    Checkpoint(v);
    v.where = "MainMenu";
    const Text choice = ReadChoice(v);
    if (IsLetter(choice, "Q")) QuitVisit(v);
    const double number = ChoiceNumber(choice);
    if (number > c.MenuCount || number < 1) continue;
    c.CategoryNumber = static_cast<float>(number);
    c.CategoryFile = "scr" + PlainDigits(c.CategoryNumber) + ".ans";
    Checkpoint(v);
    if (CategoryMenu(v) == CategoryOutcome::kLaunched) return;
  }
}

CategoryOutcome CategoryMenu(Visit& v) {
  CycleState& c = v.cycle;
  for (;;) {
    v.where = "CategoryMenu";
    ShowingScreen(v, "category " + PlainDigits(c.CategoryNumber));
    ShowSplash(v);
    Checkpoint(v);
    const Text screen = ReadScreenText(v, c.CategoryFile);
    Checkpoint(v);
    ShowSplash(v);
    Checkpoint(v);
    SendRemote(v, screen);
    Checkpoint(v);
    v.pc.RunCommand("type " + c.CategoryFile);
    Checkpoint(v);
    ShowMenuFooter(v, kCategoryPrompt);
    c.ProgramChoice = ReadChoice(v);
    if (IsLetter(c.ProgramChoice, "R")) return CategoryOutcome::kBackToMain;
    if (IsLetter(c.ProgramChoice, "Q")) QuitVisit(v);
    const double number = ChoiceNumber(c.ProgramChoice);
    if (number > c.ProgramCount || number < 1) continue;
    Checkpoint(v);
    LaunchProgram(v, c.CategoryNumber, c.ProgramChoice);
    return CategoryOutcome::kLaunched;
  }
}

}  // namespace brenvix
