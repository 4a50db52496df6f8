#pragma once
// The main menu and the category menus, built from the operator's screen files.
#include "visit/context.h"

namespace brenvix {

enum class MenuExit { kQuit, kLaunched };
// Runs the menus until the caller quits or a chosen program has run; after a program the visit
// goes on with a new cycle.
MenuExit MainMenu(Visit& v);

enum class CategoryOutcome { kBackToMain, kLaunched, kQuit };
CategoryOutcome CategoryMenu(Visit& v);

// A screen file's lines joined without their line ends, as the caller receives it.
Text ReadScreenText(Visit& v, const Text& name);
// A typed choice read as a number; a choice the number rules reject counts as no choice (0).
double ChoiceNumber(const Text& choice);

}  // namespace brenvix
