#pragma once

// The inputs that the tool reads itself: files named on the command line ("-" for standard input)
// and the texts that go into request headers. Each check gives the message of a refusal, naming
// the input, or nothing when the input is fine.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "KOVUnicodeString.h"

namespace qorppr::ws {

// The largest token file that is read.
inline constexpr std::size_t kTokenFileLimit = std::size_t{64} * 1024;

// The most read from standard input for one input that is held whole (--body-file -, read -, and
// the text of flatten - when it is not a top-level array, which streams); a file is read whole
// whatever its size.
inline constexpr std::size_t kStdinLimit = std::size_t{1} << 30;

// The limit of an input read whole whatever its size.
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max() / 2;

// Reads every byte of `path` into `bytes`, or of standard input for "-". Only a regular file is
// read (a FIFO, a device or a directory is refused without reading from it), and none over
// `limit` bytes (nor over kStdinLimit from standard input). `what` names the input in the
// message ("--body-file", "flatten FILE").
std::optional<std::string> ReadInputFile(std::string_view what, const std::string& path,
                                         std::size_t limit, std::string& bytes);
// The same, into the platform's string, read once where the JSON parser can take it.
std::optional<std::string> ReadInputFile(std::string_view what, const std::string& path,
                                         std::size_t limit, KOVUnicodeString& text);

// Opens `path` for reading, standard input for "-", refusing what ReadInputFile refuses before
// reading; the caller closes `descriptor` unless it is standard input.
std::optional<std::string> OpenInputFile(std::string_view what, const std::string& path,
                                         int& descriptor);
// Appends what `descriptor` holds until its end to `text`; gives the errno of a failed read, or 0.
int ReadToEnd(int descriptor, KOVUnicodeString& text);
// The message of an input refused for being larger than `limit`.
std::string TooLargeInput(std::string_view what, const std::string& path, std::size_t limit);
// The message of a read of the input that failed with `error`.
std::string ReadFailure(std::string_view what, const std::string& path, int error);

// Refuses a `path` that exists and is not a regular file; a missing one is left to its reader.
std::optional<std::string> CheckRegularIfPresent(std::string_view what, const std::string& path);

// The token of a token file: its text without the trailing CR and LF and the blanks around it,
// refused when empty, over kTokenFileLimit or holding a control byte. Warns on stderr when the
// file may be read by its group or by others. The token is read into one buffer, never moved, so
// that WipeSecret(token) leaves no copy of it behind.
std::optional<std::string> ReadTokenFile(const std::string& path, std::string& token);

// Overwrites every byte that `secret` holds or held, then empties it.
void WipeSecret(std::string& secret);

// Refuses a text with a control byte (0x00-0x1F, 0x7F), which cannot go into a header line;
// the message gives the byte's position, never the text, which may be a secret.
std::optional<std::string> CheckHeaderText(std::string_view what, std::string_view text);

}  // namespace qorppr::ws
