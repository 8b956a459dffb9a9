#pragma once

// Failed requests told the way a user can act on: the cause, and the option or setting that
// changes it.

#include <optional>
#include <string>
#include <string_view>

#include "KOVHttpExchangeObserver.h"

namespace qorppr::ws {

// What the tool knows of a failed request besides its status.
struct RequestFacts {
  std::string address;                          // the server address and path as sent
  const KOVHttpExchangeRecord* last = nullptr;  // the client's record of the last attempt
  double elapsedMs = 0;                         // the whole call, retries included
};

// A transport status that is not 0 (the result of the GET and POST operations and of the
// ecosystem query) as one line: "0x00000007 connection refused: nothing listens at
// 127.0.0.1:8080; check --url (QORPPR_URL) and that the server runs".
std::string ExplainTransportFailure(int status, const RequestFacts& facts);

// Which part of `address` cannot be sent as it stands, with what to write instead: a space or
// control byte, no scheme or one other than http and https, no host, a port that is not a number
// from 1 to 65535, a "#". Nothing when none of them is found.
std::optional<std::string> FindAddressFault(std::string_view address);

// FindAddressFault, or a general account when no part is found at fault.
std::string AddressFault(std::string_view address);

}  // namespace qorppr::ws
