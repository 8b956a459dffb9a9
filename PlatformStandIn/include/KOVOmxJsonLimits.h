#pragma once

// The stand-in parser's limits, beyond what the platform contract states of KOVOmxJson.
//
// A text is accepted only within them: UTF-8 validated, no NUL byte, nested at most
// KOVOmxJsonMaximumDepth arrays and objects deep (an empty array or object adds no depth),
// integers within 64 bits, numbers within the range of a double. The depth keeps a walk that
// recurses once per nested array or object within a third of a 1 MiB thread stack for frames of
// up to about 640 bytes.
//
// The working memory of parsing is kept per thread between parses (for texts up to 16 MiB) and
// released when the thread ends.
inline constexpr int KOVOmxJsonMaximumDepth = 512;
