// The physical-identifier parser (KOVPLMID_Any::FromString) with fuzzed text, and the path from a
// physical identifier to its adapter identificator that it opens.
//
// Input: one byte at the very start whose bits 0-1 choose what is loaded under the text before
// the conversion (nothing, an object with an identificator, one without), then the text, every
// byte of it, NULs included.
//
// Checks: FromString gives S_OK for 32 upper-case hexadecimal digits, S_FALSE when some were lower
// case, E_INVALIDARG for anything else, leaving the identifier as it was; a parsed identifier is
// the text raised to upper case and parses again to itself with S_OK. CreateAdpIDFromPhysicalId
// gives the parse failure for malformed text, E_FAIL for an object not loaded or loaded without
// an identificator, and otherwise an identificator whose physical identifier is the parsed one.
// Whatever was loaded is unloaded before the next input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "KOVIAdpPLMIdentificator.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVPLMIDBytes.h"
#include "KOVPLMID_Any.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRMultiModelServices.h"
#include "QORPPRWebServicesCalls.h"

namespace {

using qorppr::fuzz::TextView;
using qorppr::fuzz::Unicode;

constexpr std::string_view kEarlierIdentifier = "0123456789ABCDEF0123456789ABCDEF";

enum class Loaded { kNothing, kWithIdentificator, kWithoutIdentificator };

bool IsUpperHexDigit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F');
}
bool IsLowerHexDigit(char byte) {
  return byte >= 'a' && byte <= 'f';
}

// What FromString must answer for `text`, and the identifier it must then hold.
HRESULT ExpectedStatus(std::string_view text, std::string& digits) {
  if (text.size() != 32) return E_INVALIDARG;
  bool raised = false;
  digits.clear();
  for (const char byte : text) {
    if (IsLowerHexDigit(byte)) {
      digits += static_cast<char>(byte - 'a' + 'A');
      raised = true;
    } else if (IsUpperHexDigit(byte)) {
      digits += byte;
    } else {
      return E_INVALIDARG;
    }
  }
  return raised ? S_FALSE : S_OK;
}

void CheckParse(std::string_view text, HRESULT expected, const std::string& digits) {
  KOVPLMID_Any identifier;
  QORPPR_FUZZ_CHECK(identifier.FromString(Unicode(kEarlierIdentifier)) == S_OK);
  const HRESULT status = identifier.FromString(Unicode(text));
  QORPPR_FUZZ_CHECK(status == expected);
  if (status < 0) {
    QORPPR_FUZZ_CHECK(TextView(KOVPLMIDBytes::Digits(identifier)) == kEarlierIdentifier);
    return;
  }
  QORPPR_FUZZ_CHECK(TextView(KOVPLMIDBytes::Digits(identifier)) == digits);
  QORPPR_FUZZ_CHECK(!KOVPLMIDBytes::Digits(identifier).IsEmpty());
  KOVPLMID_Any again;
  QORPPR_FUZZ_CHECK(again.FromString(KOVPLMIDBytes::Digits(identifier)) == S_OK);
  QORPPR_FUZZ_CHECK(TextView(KOVPLMIDBytes::Digits(again)) == digits);
}

void CheckConversion(std::string_view text, HRESULT parsed, const std::string& digits,
                     Loaded loaded) {
  const KOVUnicodeString physicalId = Unicode(text);
  if (loaded != Loaded::kNothing) {
    KOVBaseUnknown_var component =
        loaded == Loaded::kWithIdentificator
            ? QORPPRMultiModelComponents::Create(physicalId)
            : QORPPRMultiModelComponents::CreateWithoutIdentificator(physicalId);
    KOVUnicodeString carried;
    QORPPR_FUZZ_CHECK(QORPPRMultiModelServices::GetPhysicalID(component, carried) == S_OK);
    QORPPR_FUZZ_CHECK(TextView(carried) == text);
  }

  KOVIAdpPLMIdentificator_var identificator;
  const HRESULT status =
      QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(physicalId, identificator);
  if (parsed < 0) {
    QORPPR_FUZZ_CHECK(status == parsed);
    QORPPR_FUZZ_CHECK(identificator == nullptr);
  } else if (loaded != Loaded::kWithIdentificator) {
    QORPPR_FUZZ_CHECK(status == E_FAIL);
    QORPPR_FUZZ_CHECK(identificator == nullptr);
  } else {
    QORPPR_FUZZ_CHECK(status == S_OK);
    QORPPR_FUZZ_CHECK(identificator != nullptr);
    KOVUnicodeString identified;
    QORPPR_FUZZ_CHECK(identificator->GetPhysicalId(identified) == S_OK);
    QORPPR_FUZZ_CHECK(TextView(identified) == digits);
  }
  const HRESULT unloaded = QORPPRMultiModelComponents::Unload(physicalId);
  QORPPR_FUZZ_CHECK(unloaded == (parsed >= 0 && loaded != Loaded::kNothing ? S_OK : S_FALSE));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Loaded loaded = static_cast<Loaded>((data[0] & 3u) % 3u);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string digits;
  const HRESULT expected = ExpectedStatus(text, digits);
  CheckParse(text, expected, digits);
  CheckConversion(text, expected, digits, loaded);
  return 0;
}
