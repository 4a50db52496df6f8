/*
 * Draws the menus on the local console and the caller's side, reads a choice and acts on it.
 * MainMenu turns a valid number into a category, stores it in the visit's cycle state and calls
 * CategoryMenu, which reads it from there and launches the chosen program. Both loop, redrawing
 * the whole screen after a choice they cannot use.
 */
#include "menu/menus.h"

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
  const int bannerColumn = RoundToWhole(c.screen.BannerColumn);
  v.pc.ConsoleLocate(22, bannerColumn);
  SendRemote(v, Csi + "31;40m");
  v.pc.ConsoleColor(4, 0);
  SendRemote(v, CursorSeq(22, bannerColumn));
  v.pc.ConsolePrint(c.screen.BannerLine);
  SendRemote(v, c.screen.BannerLine);
  v.pc.ConsoleColor(14, 0);
  SendRemote(v, Csi + "31;40m");
  Checkpoint(v);
  const int promptColumn = CentredColumn(prompt);
  v.pc.ConsoleLocate(23, promptColumn);
  v.pc.ConsolePrint(prompt);
  SendRemote(v, CursorSeq(23, promptColumn) + prompt);
  v.pc.ConsoleColor(12, 0);
  v.pc.ConsoleLocate(24, RoundToWhole(c.screen.StatusColumn));
  v.pc.ConsolePrint(c.screen.StatusLine);
  Checkpoint(v);
}

// Only the choice is upper-cased, so letter must be given as a capital.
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

MenuExit MainMenu(Visit& v) {
  StepName step(v, "MainMenu");
  CycleState& c = v.cycle;
  for (;;) {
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
    const Text choice = ReadChoice(v);
    if (IsLetter(choice, "Q")) return MenuExit::kQuit;
    const double number = ChoiceNumber(choice);
    // Zero, which ChoiceNumber gives for unreadable input, falls under the lower bound and so
    // redraws the menu.
    if (number > c.config.MenuCount || number < 1) continue;
    // Both fields must be set before CategoryMenu runs. Category 3 gives "scr3.ans".
    c.menu.CategoryNumber = static_cast<float>(number);
    c.menu.CategoryFile = "scr" + PlainDigits(c.menu.CategoryNumber) + ".ans";
    Checkpoint(v);
    switch (CategoryMenu(v)) {
      case CategoryOutcome::kLaunched:
        return MenuExit::kLaunched;
      case CategoryOutcome::kQuit:
        return MenuExit::kQuit;
      case CategoryOutcome::kBackToMain:
        // Leaves only the switch; the loop then draws the main menu afresh.
        break;
    }
  }
}

// Expects CategoryNumber and CategoryFile in the cycle state to be set already, as MainMenu does.
CategoryOutcome CategoryMenu(Visit& v) {
  StepName step(v, "CategoryMenu");
  CycleState& c = v.cycle;
  for (;;) {
    ShowingScreen(v, "category " + PlainDigits(c.menu.CategoryNumber));
    ShowSplash(v);
    Checkpoint(v);
    const Text screen = ReadScreenText(v, c.menu.CategoryFile);
    Checkpoint(v);
    ShowSplash(v);
    Checkpoint(v);
    SendRemote(v, screen);
    Checkpoint(v);
    v.pc.RunCommand("type " + c.menu.CategoryFile);
    Checkpoint(v);
    ShowMenuFooter(v, kCategoryPrompt);
    c.menu.ProgramChoice = ReadChoice(v);
    if (IsLetter(c.menu.ProgramChoice, "R")) return CategoryOutcome::kBackToMain;
    if (IsLetter(c.menu.ProgramChoice, "Q")) return CategoryOutcome::kQuit;
    const double number = ChoiceNumber(c.menu.ProgramChoice);
    if (number > c.config.ProgramCount || number < 1) continue;
    Checkpoint(v);
    // The number served only for the range check. The choice goes on as typed, because it becomes
    // part of the batch file's name: category 2 and "5" give "2exe5".
    LaunchProgram(v, c.menu.CategoryNumber, c.menu.ProgramChoice);
    // Returned whether or not a batch file was found, since LaunchProgram reports that only to the
    // log.
    return CategoryOutcome::kLaunched;
  }
}

}  // namespace brenvix
