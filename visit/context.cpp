/*
 * Passes visit events and screen changes to the host's optional hooks.
 */
#include "visit/context.h"

namespace brenvix {

void LogEvent(Visit& v, const std::string& event) {
  // Calling an empty std::function would throw.
  if (v.hooks.log) v.hooks.log(event);
}

void ShowingScreen(Visit& v, const std::string& screen) {
  if (v.hooks.screen) v.hooks.screen(screen, v.cycle);
}

}  // namespace brenvix
