#pragma once

#include <string>

#include "KOVSysTypes.h"

namespace qorppr::ws {

// "0x%08X" of the status's 32 bits, so that -1 reads 0xFFFFFFFF.
std::string StatusHex(long long status);

// A failed transport status (the result of the GET and POST operations and of the ecosystem
// query) in hex with its meaning: -1 refused before sending, 300 and above an HTTP status, below
// 100 a failure under HTTP ("0x00000007 connection refused", "0x00000194 HTTP 404").
std::string DescribeTransportStatus(int status);

// A failed HRESULT in hex with its meaning: "0x80070002 no such file", "0x80004005 E_FAIL",
// "0x80070057 invalid argument", and the system's text for the other 0x80070000 | errno statuses.
std::string DescribeHresult(HRESULT status);

// The HRESULT of a system error number, as the platform's file functions report it.
HRESULT HresultFromErrno(int error);

}  // namespace qorppr::ws
