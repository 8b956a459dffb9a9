#pragma once

// The stand-in's additions to the PLM identifier types: the digits that a physical identifier
// holds, and a PLM identifier of given bytes. Not part of the platform contract.

#include <cstdint>
#include <utility>
#include <vector>

#include "KOVOmxBaseVector.h"
#include "KOVPLMID.h"
#include "KOVPLMID_Any.h"
#include "KOVUnicodeString.h"

struct KOVPLMIDBytes {
  // The 32 upper-case digits of `physicalId`; the empty text when it was never filled.
  static const KOVUnicodeString& Digits(const KOVPLMID_Any& physicalId) noexcept {
    return physicalId.digits_;
  }

  // The bytes of a PLM identifier.
  static const std::vector<std::uint8_t>& Bytes(const KOVOmxBaseVector& plmId) noexcept {
    return plmId.bytes_;
  }

  // A PLM identifier of these bytes.
  static KOVPLMID Make(std::vector<std::uint8_t> bytes) noexcept {
    KOVPLMID plmId;
    static_cast<KOVOmxBaseVector&>(plmId).bytes_ = std::move(bytes);
    return plmId;
  }
};
