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
  const std::string shown = ShownText(text);
  std::fprintf(stderr, "%sqorppr-ws:%s%.*s %s\n", colourful ? colour : "",
               colourful ? "\033[0m" : "", static_cast<int>(label.size()), label.data(),
               shown.c_str());
}

// The length of the well-formed UTF-8 sequence at the start of `text` (shortest forms, no
// surrogates, nothing beyond U+10FFFF), and its code point; 0 when it is not one.
std::size_t Utf8Sequence(std::string_view text, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return 0;
    codePoint = (codePoint << 6) | (byte & 0x3Fu);
  }
  return length;
}

// Code points that a terminal acts on or that change how the text around them reads.
bool IsShownEscaped(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) ||
         codePoint == 0x061C ||                         // Arabic letter mark
         codePoint == 0x200E || codePoint == 0x200F ||  // left-to-right and right-to-left marks
         (codePoint >= 0x2028 &&
          codePoint <= 0x202E) ||                       // line and paragraph separators, embeddings
         (codePoint >= 0x2066 && codePoint <= 0x2069);  // isolates
}

void AppendEscaped(std::string& shown, std::string_view bytes) {
  for (const char c : bytes) {
    char code[8];
    std::snprintf(code, sizeof code, "\\x%02X", static_cast<unsigned char>(c));
    shown += code;
  }
}

constexpr char kRed[] = "\033[1;31m";
constexpr char kYellow[] = "\033[1;33m";

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = Utf8Sequence(text, codePoint);
    if (length == 0) {
      AppendEscaped(shown, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    if (IsShownEscaped(codePoint)) {
      AppendEscaped(shown, text.substr(0, length));
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

std::string SizeText(std::size_t bytes) {
  constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  std::string unit;
  std::size_t count = bytes;
  for (const char* name : kUnits) {
    if (count < 1024 || count % 1024 != 0) break;
    count /= 1024;
    unit = name;
  }
  if (unit.empty()) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  return std::to_string(count) + " " + unit;
}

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
