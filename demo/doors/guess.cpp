// Guess the Number: the house thinks of a number, the caller has a few tries to find it.
// Started as: guess SPEED PORT [HIGHEST]
#include <charconv>
#include <cstdlib>
#include <random>
#include <string>

#include "door_io.h"

using namespace demo_door;

namespace {

constexpr int kTitleColour = 14, kTextColour = 7, kHintColour = 11, kWinColour = 10,
              kLoseColour = 12;

// Enough tries to find any number by halving the range.
int TriesFor(int highest) {
  int tries = 1;
  while ((1 << (tries - 1)) <= highest && tries < 30) ++tries;
  return tries - 1;
}

std::optional<int> ParseGuess(const std::string& typed) {
  int value = 0;
  auto [end, error] = std::from_chars(typed.data(), typed.data() + typed.size(), value);
  if (error != std::errc() || end != typed.data() + typed.size()) return std::nullopt;
  return value;
}

// One round; false when the line went away.
bool PlayRound(CallerLine& line, int highest, std::mt19937& random) {
  const int secret = std::uniform_int_distribution<int>(1, highest)(random);
  const int tries = TriesFor(highest);
  line.Send(Clear() + Colour(kTitleColour) + Line("  G U E S S   T H E   N U M B E R") + Line("") +
            Colour(kTextColour) + "  I am thinking of a number from 1 to " +
            std::to_string(highest) + ". You have " + std::to_string(tries) + " tries." + Line("") +
            Line(""));
  for (int attempt = 1; attempt <= tries; ++attempt) {
    line.Send(Colour(kTextColour) + "  Try " + std::to_string(attempt) + " of " +
              std::to_string(tries) + ": " + Colour(15));
    std::optional<std::string> typed = line.ReadLine(6);
    if (!typed) return false;
    std::optional<int> guess = ParseGuess(*typed);
    if (!guess || *guess < 1 || *guess > highest) {
      line.Send(Colour(kHintColour) +
                Line("  A number from 1 to " + std::to_string(highest) + ", please."));
      --attempt;  // no try is lost on a slip of the keyboard
      continue;
    }
    if (*guess == secret) {
      line.Send(Colour(kWinColour) + Line("") + "  Got it in " + std::to_string(attempt) +
                (attempt == 1 ? " try!" : " tries!") + Line(""));
      return true;
    }
    line.Send(Colour(kHintColour) + Line(*guess < secret ? "  Higher." : "  Lower."));
  }
  line.Send(Colour(kLoseColour) + Line("") + "  Out of tries: it was " + std::to_string(secret) +
            "." + Line(""));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int highest = argc > 3 ? std::atoi(argv[3]) : 100;
  if (highest < 2 || highest > 1000000) highest = 100;
  CallerLine line;
  std::mt19937 random(std::random_device{}());
  for (;;) {
    if (!PlayRound(line, highest, random)) return 0;
    line.Send(Colour(kTextColour) + Line("") + "  Play again (Y/N)? ");
    int key = line.ReadKey();
    if (key != 'y' && key != 'Y') break;
  }
  line.Send(Colour(kTextColour) + Line("") + Line("  Back to the menu..."));
  return 0;
}
