#pragma once
// Runs the operator's batch file for a menu entry, then hands back to a new cycle.
#include "visit/context.h"

namespace brenvix {

// The batch file's name: the category's digits, "exe", and the choice exactly as typed.
Text BatchName(float categoryNumber, const Text& programChoice);
void LaunchProgram(Visit& v, float categoryNumber, const Text& programChoice);

}  // namespace brenvix
