#pragma once

// Kind of a JSON value.
enum KOVOmxKind : int {
  KOVOmxKindInteger = 0,       // a number without fraction or exponent that fits an int
  KOVOmxKindReal = 1,          // a number with a fraction or an exponent
  KOVOmxKindLargeInteger = 2,  // an integer beyond the range of int
  KOVOmxKindBoolean = 3,
  KOVOmxKindString = 4,
  KOVOmxKindNull = 5,
  KOVOmxKindArray = 8,
  KOVOmxKindObject = 12,
  KOVOmxKindEmpty = 15  // no value at all: a default-made value, or a failed parse
};
