// CreateAdpIDFromPhysicalId against the stand-in PLM identification: parse, query, identificator,
// and the references the caller's handle ends up holding.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "BadInputs.h"
#include "KOVAdpQueryPLMIDByPhysicalId.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVPLMID.h"
#include "KOVPLMID_Any.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRWebServicesCalls.h"

namespace {

// A physical identifier of its own for each case: `family` in the first 8 digits, `n` in the last.
std::string PhysicalId(unsigned family, unsigned n) {
  // 8 digits, 16 zeros and 8 digits make 32 characters, and the 33rd byte takes the terminating
  // NUL. PhysicalId(0x3003, 0xBEEF) is "00003003", sixteen zeros, "0000BEEF".
  char digits[33];
  std::snprintf(digits, sizeof digits, "%08X0000000000000000%08X", family, n);
  return digits;
}

// Changes A to F and nothing else, which is enough for the upper-case hexadecimal that PhysicalId
// writes. The text is taken by value, so the caller keeps its own spelling to compare with.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The handle must not be null, so callers assert it first. A refused call gives "<failed>", which
// cannot equal a 32-digit identifier, so the caller's comparison fails with a readable text.
std::string PhysicalIdOf(const KOVIAdpPLMIdentificator_var& identificator) {
  KOVUnicodeString physicalId;
  if (identificator->GetPhysicalId(physicalId) != S_OK) return "<failed>";
  return physicalId.ConvertToChar();
}

// The number of references `component` holds, read without changing it.
unsigned long References(KOVBaseUnknown* component) {
  // AddRef answers the count that includes the reference just taken, hence the minus one. The
  // caller must hold a reference of its own, or the Release below would be the last one.
  const unsigned long count = component->AddRef() - 1;
  component->Release();
  return count;
}

// The identificator of a loaded object, through the operation itself.
KOVIAdpPLMIdentificator_var IdentificatorOf(const std::string& physicalId) {
  // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
  // value. After a failure the handle still goes back, so callers check it before using it.
  KOVIAdpPLMIdentificator_var identificator;
  EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(physicalId.c_str(), identificator),
            S_OK);
  return identificator;
}

// Keeps one object loaded through each test, so that a case starts from a known count: the
// registry and `before_` make 2 references, and a test's own copy of the handle makes 3. A change
// in that number shows whether a call kept, released or leaked the reference it was handed.
class AdpIdentificator : public ::testing::Test {
 protected:
  void SetUp() override {
    // The object has to be loaded before it is asked for, since an identifier of an object that is
    // not loaded gives E_FAIL.
    QORPPRMultiModelComponents::Create(held_.c_str());
    before_ = IdentificatorOf(held_);
    // A fatal failure here keeps the test body from running, so the tests may use `before_`
    // without checking it.
    ASSERT_TRUE(before_);
  }
  // Gives back the registry's reference. `before_` is a member and lives until the fixture is
  // destroyed, after this, so the identificator outlasts the unloading.
  void TearDown() override { QORPPRMultiModelComponents::Unload(held_.c_str()); }

  // An identificator that the caller's handle holds before the call, and its references then
  // (the registry's and `before_`'s own).
  const std::string held_ = PhysicalId(0x3000, 0);
  KOVIAdpPLMIdentificator_var before_;
};

TEST_F(AdpIdentificator, TextThatIsNoPhysicalIdentifierLeavesTheHandleAlone) {
  // Besides the empty text and plain words: 31 digits, 33 digits, 32 characters ending in "G", and
  // the right 32 digits broken up by braces and dashes.
  const std::string texts[] = {"",
                               "not an identifier",
                               PhysicalId(0x3001, 1).substr(1),
                               PhysicalId(0x3001, 1) + "0",
                               "0123456789ABCDEF0123456789ABCDEG",
                               "{01234567-89AB-CDEF-0123-456789ABCDEF}"};
  for (const std::string& text : texts) {
    KOVPLMID_Any parser;
    // The parser's own status is the expected value below, so the test asks that the operation
    // passes it on unchanged. It must be negative, because a positive status such as S_FALSE is a
    // success.
    const HRESULT parseStatus = parser.FromString(text.c_str());
    ASSERT_LT(parseStatus, 0) << text;

    KOVIAdpPLMIdentificator_var identificator = before_;
    EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(text.c_str(), identificator),
              parseStatus)
        << text;
    EXPECT_EQ(identificator, before_) << text;
    // The registry, `before_` and `identificator`. A count of 2 would mean that the call released
    // the handle's reference while leaving its pointer in place.
    EXPECT_EQ(References(before_.Get()), 3u) << text;

    KOVIAdpPLMIdentificator_var empty;
    EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(text.c_str(), empty), parseStatus);
    EXPECT_EQ(empty, nullptr);
  }
}

TEST_F(AdpIdentificator, ObjectThatIsNotLoadedGivesFailureAndLeavesTheHandleAlone) {
  const std::string unloaded = PhysicalId(0x3002, 1);
  QORPPRMultiModelComponents::Create(unloaded.c_str());
  ASSERT_EQ(QORPPRMultiModelComponents::Unload(unloaded.c_str()), S_OK);
  // Each of these parses, so the failure comes from the step after parsing: one never created, one
  // never created and in lower case (0xABC has letters to change), and one created and unloaded
  // again.
  const std::string texts[] = {PhysicalId(0x3002, 2), Lower(PhysicalId(0x3002, 0xABC)), unloaded};
  for (const std::string& text : texts) {
    KOVIAdpPLMIdentificator_var identificator = before_;
    EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(text.c_str(), identificator),
              E_FAIL)
        << text;
    EXPECT_EQ(identificator, before_) << "not emptied: " << text;
    EXPECT_EQ(References(before_.Get()), 3u);
  }
}

TEST_F(AdpIdentificator, LoadedObjectGivesItsIdentificatorInEitherCase) {
  // The letters of BEEF make the two spellings differ; with decimal digits alone the lower-case
  // pass would repeat the first.
  const std::string loaded = PhysicalId(0x3003, 0xBEEF);
  QORPPRMultiModelComponents::Create(loaded.c_str());
  KOVPLMID_Any lower;
  ASSERT_EQ(lower.FromString(Lower(loaded).c_str()), S_FALSE) << "a positive status, a success";

  for (const std::string& text : {loaded, Lower(loaded)}) {
    KOVIAdpPLMIdentificator_var identificator = before_;  // replaced, and its reference given back
    EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(text.c_str(), identificator), S_OK)
        << text;
    ASSERT_TRUE(identificator);
    EXPECT_NE(identificator, before_);
    // The copy had raised this to 3; replacing the handle's content must bring it back to 2.
    EXPECT_EQ(References(before_.Get()), 2u);
    // The identificator answers in upper case, whichever spelling was passed in.
    EXPECT_EQ(PhysicalIdOf(identificator), loaded);
    EXPECT_EQ(identificator->GetPLMID(), KOVAdpQueryPLMIDByPhysicalId(lower));
    // Still 2 on the second pass, since the handle of the first pass ended with its loop body.
    EXPECT_EQ(References(identificator.Get()), 2u) << "the registry's and the handle's";
  }
  QORPPRMultiModelComponents::Unload(loaded.c_str());
}

// The status is E_FAIL, as for an object that is not loaded, but the handle differs: there it
// keeps what it held, here it ends up null.
TEST_F(AdpIdentificator, ObjectWithoutIdentificatorEmptiesTheHandle) {
  const std::string bare = PhysicalId(0x3004, 1);
  QORPPRMultiModelComponents::CreateWithoutIdentificator(bare.c_str());

  KOVIAdpPLMIdentificator_var empty;
  EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(bare.c_str(), empty), E_FAIL);
  EXPECT_EQ(empty, nullptr);

  // A handle that held an identificator gives its reference back and is emptied.
  KOVIAdpPLMIdentificator_var identificator = before_;
  EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(bare.c_str(), identificator), E_FAIL);
  EXPECT_EQ(identificator, nullptr);
  EXPECT_EQ(References(before_.Get()), 2u);

  // Also when the handle held the last reference: the identificator of an object since unloaded
  // is freed there, once (the sanitizers and valgrind tell a double release or a leak).
  const std::string gone = PhysicalId(0x3004, 2);
  QORPPRMultiModelComponents::Create(gone.c_str());
  KOVIAdpPLMIdentificator_var last = IdentificatorOf(gone);
  ASSERT_TRUE(last);
  // Takes away the registry's reference and leaves `last` as the sole owner, so emptying that
  // handle in the next call frees the identificator.
  QORPPRMultiModelComponents::Unload(gone.c_str());
  ASSERT_EQ(References(last.Get()), 1u);
  EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(bare.c_str(), last), E_FAIL);
  EXPECT_EQ(last, nullptr);
  QORPPRMultiModelComponents::Unload(bare.c_str());
}

TEST_F(AdpIdentificator, ManyCallsKeepTheReferencesBalanced) {
  const std::string loaded = PhysicalId(0x3005, 1);
  QORPPRMultiModelComponents::Create(loaded.c_str());
  const std::string bare = PhysicalId(0x3005, 2);
  QORPPRMultiModelComponents::CreateWithoutIdentificator(bare.c_str());

  KOVIAdpPLMIdentificator_var identificator;
  for (int i = 0; i < 20000; ++i) {
    // Two calls for the loaded object, then one for the bare one. The same handle thus goes
    // through being filled when empty, replaced by the same identificator, and emptied. The last
    // index, 19999, leaves remainder 1, so the loop ends on the loaded object and the handle is
    // filled.
    const std::string& text = i % 3 == 2 ? bare : loaded;
    const HRESULT status =
        QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(text.c_str(), identificator);
    ASSERT_EQ(status, text == loaded ? S_OK : E_FAIL) << i;
    ASSERT_EQ(identificator != nullptr, text == loaded) << i;
  }
  ASSERT_TRUE(identificator);
  EXPECT_EQ(References(identificator.Get()), 2u) << "no reference gained or lost over the calls";

  // Objects loaded and unloaded in turn: every identificator made is freed with its last handle.
  for (unsigned i = 0; i < 2000; ++i) {
    const std::string passing = PhysicalId(0x3006, i);
    QORPPRMultiModelComponents::Create(passing.c_str());
    // Replaces what the previous turn left in the handle. From the second turn on that was its
    // last reference, because the object had been unloaded already.
    ASSERT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(passing.c_str(), identificator),
              S_OK);
    QORPPRMultiModelComponents::Unload(passing.c_str());
    ASSERT_EQ(References(identificator.Get()), 1u);
  }
  QORPPRMultiModelComponents::Unload(loaded.c_str());
  QORPPRMultiModelComponents::Unload(bare.c_str());
}

// Bad input, from the table every operation is tried with.

using namespace qorppr::test::bad_input;

TEST_F(BadInput, IdentifierConversionRefusesEveryOtherTextAndKeepsTheHandle) {
  const std::string loaded = "C0FFEE00000000000000000000000001";
  // Loaded so that a lenient reading is noticed: if a text below were trimmed or cut to these 32
  // digits, the call would find this object and answer S_OK.
  QORPPRMultiModelComponents::Create(loaded.c_str());
  KOVIAdpPLMIdentificator_var before;
  ASSERT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(loaded.c_str(), before), S_OK);
  ASSERT_TRUE(before);

  std::vector<BadText> texts = BadTexts();
  // The length is given because a string built from the literal alone would end at the NUL. This
  // one is 35 bytes, while the text cut after a NUL is 32 bytes with 31 digits.
  texts.push_back({"the loaded identifier, a NUL and more", loaded + std::string("\0FF", 3)});
  texts.push_back({"a NUL and the loaded identifier", std::string("\0", 1) + loaded});
  texts.push_back({"the loaded identifier cut after a NUL", loaded.substr(0, 31) + '\0'});
  texts.push_back({"the loaded identifier and a space", loaded + " "});
  texts.push_back({"the loaded identifier and CR LF", loaded + "\r\n"});
  texts.push_back({"31 digits", loaded.substr(0, 31)});
  texts.push_back({"a digit that is not hexadecimal", loaded.substr(0, 31) + "G"});
  texts.push_back({"the loaded identifier in full-width digits",
                   "\xEF\xBC\xA3" + loaded.substr(1)});  // same character count, more bytes
  texts.push_back({"10 MB of hexadecimal digits", std::string(kTenMegabytes, 'C')});
  for (const BadText& bad : texts) {
    SCOPED_TRACE(bad.name);
    KOVIAdpPLMIdentificator_var identificator = before;
    EXPECT_EQ(QORPPRWebServicesCalls::CreateAdpIDFromPhysicalId(Unicode(bad.bytes), identificator),
              kNotAPhysicalId);
    EXPECT_TRUE(identificator == before);
  }
  QORPPRMultiModelComponents::Unload(loaded.c_str());
}

}  // namespace
