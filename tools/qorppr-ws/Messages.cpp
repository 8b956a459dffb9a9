/*
 * Writes the tool's messages to stderr through one formatter, Print, and hands back the exit code
 * that fits the kind of failure, so that a caller can report and return in one statement.
 */
#include "Messages.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qorppr::ws {
namespace {

void Print(const char* colour, std::string_view label, std::string_view text) {
  const bool colourful = ColourOnStderr();
  // The lengths are passed along because a string_view need not end in a NUL. No space precedes
  // the label, so a label brings its own.
  std::fprintf(stderr, "%sqorppr-ws:%s%.*s %.*s\n", colourful ? colour : "",
               colourful ? "\033[0m" : "", static_cast<int>(label.size()), label.data(),
               static_cast<int>(text.size()), text.data());
}

constexpr char kRed[] = "\033[1;31m";
constexpr char kYellow[] = "\033[1;33m";

}  // namespace

bool ColourOnStderr() {
  // Worked out once, at the first message; later changes to the environment have no effect. An
  // empty NO_COLOR counts as unset.
  static const bool colour = [] {
    const char* noColour = std::getenv("NO_COLOR");
    const char* terminal = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && (noColour == nullptr || *noColour == '\0') &&
           (terminal == nullptr || std::strcmp(terminal, "dumb") != 0);
  }();
  return colour;
}

int Failure(std::string_view context, std::string_view description) {
  std::string text(context);
  text.append(": ").append(description);
  Print(kRed, "", text);
  return kExitFailed;
}

int Refusal(std::string_view message) {
  Print(kRed, "", message);
  return kExitUsage;
}

int UsageError(std::string_view message) {
  Print(kRed, "", message);
  std::fputs("Run with --help for more information.\n", stderr);
  return kExitUsage;
}

void Warning(std::string_view message) {
  Print(kYellow, " warning:", message);
}

void Detail(std::string_view line) {
  Print("", "", line);
}

}  // namespace qorppr::ws
