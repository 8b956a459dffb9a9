// The stand-in multi-model services and PLM identification: physical identifiers, components, the
// registry of loaded objects and the reference counts of what they hand out.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KOVAdpQueryPLMIDByPhysicalId.h"
#include "KOVBaseUnknown_var.h"
#include "KOVIAdpPLMIdentificator_var.h"
#include "KOVPLMID.h"
#include "KOVPLMIDBytes.h"
#include "KOVPLMID_Any.h"
#include "KOVUnicodeStringBytes.h"
#include "PlatformTexts.h"
#include "QORPPRMultiModelComponents.h"
#include "QORPPRMultiModelServices.h"

namespace {

using qorppr::test::Text;
constexpr HRESULT kInvalidText = E_INVALIDARG;

// A physical identifier of its own for each test: `family` in the first 8 digits, `n` in the last.
std::string PhysicalId(unsigned family, unsigned n) {
  // Room for 32 digits and the terminating NUL.
  char digits[33];
  // Gives 8 + 16 + 8 digits in upper case, the form FromString accepts with S_OK.
  // PhysicalId(0x1001, 1) is 00001001, sixteen zeros, then 00000001. Separate families keep tests
  // from meeting each other's entries in the registry, which outlives a single test.
  std::snprintf(digits, sizeof digits, "%08X0000000000000000%08X", family, n);
  return digits;
}

KOVPLMID Query(const std::string& text) {
  KOVPLMID_Any identifier;
  // Only a negative status is a failure. Lower-case digits give S_FALSE, which is positive, so
  // such text still goes on to the query.
  if (identifier.FromString(KOVUnicodeStringBytes::Make(text.data(), text.size())) < 0)
    return KOVPLMID();
  return KOVAdpQueryPLMIDByPhysicalId(identifier);
}

// The identifier's bytes as a string, so that tests can compare them directly with the upper-case
// digits the object was loaded under.
std::string Bytes(const KOVPLMID& plmId) {
  const std::vector<std::uint8_t>& bytes = KOVPLMIDBytes::Bytes(plmId);
  return std::string(bytes.begin(), bytes.end());
}

// Gives null when there is no identificator; the status is dropped. A non-null result carries a
// reference that the caller must release or hand to a KOVIAdpPLMIdentificator_var.
KOVIAdpPLMIdentificator* Acquire(const std::string& text) {
  KOVIAdpPLMIdentificator* identificator = nullptr;
  KOVPLMID::GetAdpIdentificatorFromPLMID(Query(text), identificator);
  return identificator;
}

// The number of references `component` holds, read without changing it.
unsigned long References(KOVBaseUnknown* component) {
  // AddRef returns the count including the reference just added, so one is subtracted and the
  // extra reference is given back. The component must not be null, and the number is only
  // meaningful while no other thread changes the count.
  const unsigned long count = component->AddRef() - 1;
  component->Release();
  return count;
}

// A component of another kind, which counts its destructions.
class CountedComponent : public KOVBaseUnknown {
 public:
  // Keeps a reference to the caller's counter, which therefore has to outlive the component.
  explicit CountedComponent(int& destroyed) : destroyed_(destroyed) {}
  ~CountedComponent() override { ++destroyed_; }
  const char* IsA() const override { return "CountedComponent"; }

 private:
  int& destroyed_;
};

TEST(PhysicalIdentifier, FromStringTakesExactly32HexadecimalDigits) {
  // Differs from the digits of each case, so a refused text that still altered the identifier
  // would show.
  const std::string previous = "00000000000000000000000000000001";
  struct Case {
    std::string text;
    HRESULT status;
    std::string digits;  // after the call; empty for "unchanged"
  };
  const Case cases[] = {
      {"0123456789ABCDEF0123456789ABCDEF", S_OK, "0123456789ABCDEF0123456789ABCDEF"},
      {"12345678901234567890123456789012", S_OK, "12345678901234567890123456789012"},
      {"0123456789abcdef0123456789ABCDEF", S_FALSE, "0123456789ABCDEF0123456789ABCDEF"},
      {"abcdefabcdefabcdefabcdefabcdefab", S_FALSE, "ABCDEFABCDEFABCDEFABCDEFABCDEFAB"},
      {"", kInvalidText, ""},
      {"0123456789ABCDEF0123456789ABCDE", kInvalidText, ""},       // 31 digits
      {"0123456789ABCDEF0123456789ABCDEF0", kInvalidText, ""},     // 33 digits
      {"0123456789ABCDEG0123456789ABCDEF", kInvalidText, ""},      // G
      {"0123456789abcdeg0123456789ABCDEF", kInvalidText, ""},      // g after lower-case digits
      {"0x23456789ABCDEF0123456789ABCDEF", kInvalidText, ""},      // prefix
      {"0123456789ABCDEF 123456789ABCDEF", kInvalidText, ""},      // space
      {"01234567-89AB-CDEF-0123-456789ABCDEF", kInvalidText, ""},  // dashed form
      {std::string("0123456789ABCDEF\0"
                   "123456789ABCDEF",
                   32),
       kInvalidText, ""},
      {"0123456789ABCDEF0123456789ABC\xC3\xA9", kInvalidText, ""},  // 32 bytes, 31 characters
  };
  // A fresh identifier is filled with known digits before each case. This lets one loop check both
  // outcomes: accepted text replaces the digits in upper case, refused text leaves them as they
  // were.
  for (const Case& c : cases) {
    KOVPLMID_Any identifier;
    ASSERT_GE(identifier.FromString(previous.c_str()), 0);
    // Made from a byte count, so the case with a NUL inside arrives as 32 bytes instead of ending
    // at its sixteenth digit.
    EXPECT_EQ(identifier.FromString(KOVUnicodeStringBytes::Make(c.text.data(), c.text.size())),
              c.status)
        << "text " << c.text;
    EXPECT_EQ(Text(KOVPLMIDBytes::Digits(identifier)), c.digits.empty() ? previous : c.digits)
        << "text " << c.text;
  }
  // Without earlier digits to fall back on, a refused text must leave the identifier empty.
  KOVPLMID_Any never;
  EXPECT_TRUE(KOVPLMIDBytes::Digits(never).IsEmpty());
  EXPECT_EQ(never.FromString(""), kInvalidText);
  EXPECT_TRUE(KOVPLMIDBytes::Digits(never).IsEmpty());
}

TEST(LoadedObjects, LoadedByWellFormedTextUntilUnloaded) {
  // Three spellings are needed: `upper` is one object, while `lower` and `upperOfLower` name a
  // second one, a0001001... and A0001001..., that differs from the first in its leading digit.
  const std::string upper = PhysicalId(0x1001, 1);
  std::string lower = upper;
  lower[0] = 'a';  // still the digits of the upper-case form but for the first
  std::string upperOfLower = lower;
  upperOfLower[0] = 'A';

  EXPECT_EQ(Query(upper).Size(), 0) << "nothing is loaded before its component is made";
  {
    const KOVBaseUnknown_var component = QORPPRMultiModelComponents::Create(upper.c_str());
    ASSERT_TRUE(component);
  }
  const KOVPLMID plmId = Query(upper);
  // The handle went out of scope above, so it is the registry and not the component's lifetime
  // that keeps the object loaded.
  EXPECT_EQ(Bytes(plmId), upper) << "loaded, and still after its component is gone";

  // Lower-case text loads under, and finds, the upper-case form.
  QORPPRMultiModelComponents::Create(lower.c_str());
  EXPECT_EQ(Bytes(Query(upperOfLower)), upperOfLower);
  EXPECT_EQ(Bytes(Query(lower)), upperOfLower);

  // Texts that are no physical identifier load nothing.
  for (const char* text : {"", "not an identifier", "0000000000000000000000000000100"}) {
    // Create does not refuse such text: the caller gets a component, but no entry is made that a
    // query could find.
    const KOVBaseUnknown_var component = QORPPRMultiModelComponents::Create(text);
    ASSERT_TRUE(component) << "any text makes a component";
    EXPECT_EQ(Query(text).Size(), 0);
  }

  // S_OK means an entry was removed and S_FALSE that there was none, so the second unload of the
  // same text tells the two apart.
  EXPECT_EQ(QORPPRMultiModelComponents::Unload(upper.c_str()), S_OK);
  EXPECT_EQ(Query(upper).Size(), 0);
  EXPECT_EQ(QORPPRMultiModelComponents::Unload(upper.c_str()), S_FALSE);
  EXPECT_EQ(QORPPRMultiModelComponents::Unload(lower.c_str()), S_OK) << "unloaded in either case";
  EXPECT_EQ(Query(upperOfLower).Size(), 0);
  EXPECT_EQ(QORPPRMultiModelComponents::Unload("not an identifier"), S_FALSE);
  EXPECT_EQ(QORPPRMultiModelComponents::Unload(""), S_FALSE);
  EXPECT_EQ(KOVAdpQueryPLMIDByPhysicalId(KOVPLMID_Any()).Size(), 0) << "an identifier never filled";
}

TEST(LoadedObjects, IdentificatorsOfLoadedObjectsOnly) {
  const std::string withOne = PhysicalId(0x1002, 1);
  const std::string withoutOne = PhysicalId(0x1002, 2);
  // The returned handles are dropped at once; the objects stay loaded until the unloads at the end
  // of the test.
  QORPPRMultiModelComponents::Create(withOne.c_str());
  QORPPRMultiModelComponents::CreateWithoutIdentificator(withoutOne.c_str());

  // The handle adopts the reference that Acquire returned, so nothing here calls Release by hand.
  KOVIAdpPLMIdentificator_var identificator(Acquire(withOne));
  ASSERT_TRUE(identificator);
  // A non-empty start value shows that the call really writes its output.
  KOVUnicodeString physicalId("stale");
  EXPECT_EQ(identificator->GetPhysicalId(physicalId), S_OK);
  EXPECT_EQ(Text(physicalId), withOne);
  EXPECT_EQ(identificator->GetPLMID(), Query(withOne));

  // Loaded without an identificator: found by the query, but no identificator. The pointer is
  // nulled whatever it held, and what it held is not released.
  EXPECT_EQ(Bytes(Query(withoutOne)), withoutOne);
  const std::string unloaded = PhysicalId(0x1002, 3);
  QORPPRMultiModelComponents::Create(unloaded.c_str());
  // Taken while the object is still loaded. Queried after the unload it would be the empty
  // identifier, which is a separate case below.
  const KOVPLMID unloadedPLMID = Query(unloaded);
  ASSERT_EQ(QORPPRMultiModelComponents::Unload(unloaded.c_str()), S_OK);
  struct Case {
    const char* what;
    KOVPLMID plmId;
  };
  const Case cases[] = {
      {"loaded without identificator", Query(withoutOne)},
      {"empty identifier", KOVPLMID()},
      {"bytes of no loaded object", KOVPLMIDBytes::Make({1, 2, 3})},
      {"unloaded object", unloadedPLMID},
  };
  for (const Case& c : cases) {
    // A borrowed copy of the pointer, with no reference of its own. If the call released what it
    // found there, the count checked after the loop would fall below 2.
    KOVIAdpPLMIdentificator* pointer = identificator.Get();
    EXPECT_EQ(KOVPLMID::GetAdpIdentificatorFromPLMID(c.plmId, pointer), E_FAIL) << c.what;
    EXPECT_EQ(pointer, nullptr) << c.what;
  }
  EXPECT_EQ(References(identificator.Get()), 2u) << "the registry's and this test's";

  // Loading again the other way gives, and takes away, the identificator.
  QORPPRMultiModelComponents::Create(withoutOne.c_str());
  // Loading the same identifier again with Create adds the identificator it lacked; the reverse
  // step below removes one.
  KOVIAdpPLMIdentificator_var gained(Acquire(withoutOne));
  ASSERT_TRUE(gained);
  QORPPRMultiModelComponents::CreateWithoutIdentificator(withOne.c_str());
  EXPECT_EQ(Acquire(withOne), nullptr);
  EXPECT_EQ(Bytes(Query(withOne)), withOne) << "still loaded";
  // The count goes from 2 to 1 because the registry gave up its reference, and the object must
  // remain usable through the one left.
  EXPECT_EQ(References(identificator.Get()), 1u) << "the holder keeps what the registry dropped";
  EXPECT_EQ(identificator->GetPhysicalId(physicalId), S_OK);
  EXPECT_EQ(Text(physicalId), withOne);

  // Leaves no entries behind for tests that run later in the same process.
  QORPPRMultiModelComponents::Unload(withOne.c_str());
  QORPPRMultiModelComponents::Unload(withoutOne.c_str());
}

TEST(Components, KindsAndPhysicalIdentifiers) {
  // Any text is carried and given back unchanged.
  const std::string texts[] = {"",
                               "x y Z",
                               PhysicalId(0x1003, 1),
                               "0123456789abcdef0123456789abcdef",
                               std::string("nul\0inside", 10),
                               "caf\xC3\xA9 \"quoted\"\n"};
  for (const std::string& text : texts) {
    // The byte count carries the NUL of "nul\0inside" through, 10 bytes in all; a plain const
    // char* would end after "nul".
    KOVBaseUnknown_var component =
        QORPPRMultiModelComponents::Create(KOVUnicodeStringBytes::Make(text.data(), text.size()));
    KOVBaseUnknown* const before = component.Get();
    KOVUnicodeString physicalId("stale");
    EXPECT_EQ(QORPPRMultiModelServices::GetPhysicalID(component, physicalId), S_OK);
    EXPECT_EQ(Text(physicalId), text);
    EXPECT_EQ(component.Get(), before) << "the handle is not changed";
    EXPECT_STREQ(component->IsA(), "QORPPRPhysicalComponent");
    EXPECT_TRUE(component->IsAKindOf("QORPPRPhysicalComponent"));
    EXPECT_TRUE(component->IsAKindOf("KOVBaseUnknown"));
    EXPECT_FALSE(component->IsAKindOf("KOVIAdpPLMIdentificator"));
    EXPECT_FALSE(component->IsAKindOf(nullptr));
    // The status is not checked, because only the texts that are physical identifiers were loaded;
    // for the others there is nothing to remove.
    QORPPRMultiModelComponents::Unload(KOVUnicodeStringBytes::Make(text.data(), text.size()));
  }

  const std::string loaded = PhysicalId(0x1003, 2);
  QORPPRMultiModelComponents::Create(loaded.c_str());
  KOVIAdpPLMIdentificator_var identificator(Acquire(loaded));
  ASSERT_TRUE(identificator);
  EXPECT_TRUE(identificator->IsAKindOf("KOVIAdpPLMIdentificator"));
  EXPECT_TRUE(identificator->IsAKindOf("KOVBaseUnknown"));
  EXPECT_FALSE(identificator->IsAKindOf("QORPPRPhysicalComponent"));

  // Handles that designate nothing or components of another kind give no identifier.
  int destroyed = 0;
  // In order: a handle to nothing, a plain base object, a component of a foreign class, and an
  // identificator, which is a platform object but not a physical component.
  KOVBaseUnknown_var kinds[] = {KOVBaseUnknown_var(), KOVBaseUnknown_var(new KOVBaseUnknown),
                                KOVBaseUnknown_var(new CountedComponent(destroyed)),
                                KOVBaseUnknown_var(Acquire(loaded))};
  for (KOVBaseUnknown_var& component : kinds) {
    KOVBaseUnknown* const before = component.Get();
    KOVUnicodeString physicalId("stale");
    // The null handle has no object to ask for its class, so the message tests for it before
    // calling IsA.
    EXPECT_EQ(QORPPRMultiModelServices::GetPhysicalID(component, physicalId), E_FAIL)
        << (before != nullptr ? before->IsA() : "null handle");
    // Failure empties the output, unlike FromString, which keeps the old digits when it refuses a
    // text.
    EXPECT_TRUE(physicalId.IsEmpty());
    EXPECT_EQ(component.Get(), before);
  }
  // The array still holds the component here, so a destruction would mean that the service
  // released a reference it did not own.
  EXPECT_EQ(destroyed, 0);
  QORPPRMultiModelComponents::Unload(loaded.c_str());
}

TEST(ReferenceCounts, ComponentsAndIdentificatorsAreReleasedOnce) {
  // A made component comes with its one reference, which the handle holds.
  int destroyed = 0;
  {
    KOVBaseUnknown_var counted(new CountedComponent(destroyed));
    KOVBaseUnknown_var copy = counted;
    // One object with two handles, hence two references; the service call below must leave that
    // number alone.
    EXPECT_EQ(References(counted.Get()), 2u);
    KOVUnicodeString ignored;
    QORPPRMultiModelServices::GetPhysicalID(copy, ignored);
    EXPECT_EQ(References(counted.Get()), 2u) << "the service adds and drops nothing";
  }
  // Both handles are gone: the first release left one reference and the second destroyed the
  // object, exactly once.
  EXPECT_EQ(destroyed, 1);

  const KOVBaseUnknown_var component =
      QORPPRMultiModelComponents::Create(PhysicalId(0x1004, 1).c_str());
  // One reference, the handle's own, so the registry does not hold the component itself.
  EXPECT_EQ(References(component.Get()), 1u);

  // The registry holds one reference; every call adds one for its caller, to the same object.
  const std::string loaded = PhysicalId(0x1004, 1);
  // Raw pointers are used so that each reference can be followed by hand: registry and `first`
  // make 2, `second` makes 3, the adopting handle returns it to 2, the unload to 1 and the final
  // Release to 0.
  KOVIAdpPLMIdentificator* const first = Acquire(loaded);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(References(first), 2u);
  KOVIAdpPLMIdentificator* const second = Acquire(loaded);
  EXPECT_EQ(second, first);
  EXPECT_EQ(References(first), 3u);
  {
    KOVIAdpPLMIdentificator_var adopted(second);  // takes the reference over, adds none
    EXPECT_EQ(References(first), 3u);
  }
  // The handle released the reference it took over, so `second` no longer owns one and must not be
  // released again.
  EXPECT_EQ(References(first), 2u);

  // Loading again keeps the identificator; unloading leaves the caller's reference alone.
  QORPPRMultiModelComponents::Create(loaded.c_str());
  // Still the registry's reference and the one in `first`: a reload of an object that has an
  // identificator does not replace it.
  EXPECT_EQ(References(first), 2u);
  ASSERT_EQ(QORPPRMultiModelComponents::Unload(loaded.c_str()), S_OK);
  EXPECT_EQ(References(first), 1u);
  KOVUnicodeString physicalId;
  EXPECT_EQ(first->GetPhysicalId(physicalId), S_OK);
  EXPECT_EQ(Text(physicalId), loaded);
  // After this call `first` points to a freed object and must not be used.
  EXPECT_EQ(first->Release(), 0u) << "the last reference frees it";

  // A reload makes a new identificator.
  QORPPRMultiModelComponents::Create(loaded.c_str());
  // Checked through its count and not by comparing addresses, since the allocator may give the new
  // object the address of the freed one.
  KOVIAdpPLMIdentificator_var renewed(Acquire(loaded));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(References(renewed.Get()), 2u);
  QORPPRMultiModelComponents::Unload(loaded.c_str());
  EXPECT_EQ(References(renewed.Get()), 1u);
}

TEST(LoadedObjects, UsedFromEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  const std::string shared = PhysicalId(0x1005, 0);
  QORPPRMultiModelComponents::Create(shared.c_str());

  // The threads only count mismatches, and the main thread asserts on the total once they have
  // finished.
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs. The rest is
    // captured by reference, which holds because the threads are joined before those variables
    // end.
    threads.emplace_back([&, t] {
      // Holds on to shared identificators across rounds, so some outlive the registry entry they
      // came from; they are read once more when the rounds are over.
      std::vector<KOVIAdpPLMIdentificator_var> held;
      for (int round = 0; round < kRounds; ++round) {
        // An object of this thread's own: loaded, found, identified, unloaded.
        const std::string own =
            PhysicalId(0x2000 + static_cast<unsigned>(t), static_cast<unsigned>(round));
        // Families 0x2000 to 0x2007 keep each thread's own objects apart, so their results are
        // exact even under load. Even rounds load with an identificator and odd rounds without,
        // which the check on `identificator` below relies on.
        const KOVBaseUnknown_var component =
            round % 2 == 0 ? QORPPRMultiModelComponents::Create(own.c_str())
                           : QORPPRMultiModelComponents::CreateWithoutIdentificator(own.c_str());
        KOVUnicodeString text;
        KOVBaseUnknown_var copy = component;
        if (QORPPRMultiModelServices::GetPhysicalID(copy, text) != S_OK || Text(text) != own)
          ++faults;
        if (Bytes(Query(own)) != own) ++faults;
        KOVIAdpPLMIdentificator_var identificator(Acquire(own));
        if ((identificator != nullptr) != (round % 2 == 0)) ++faults;
        if (QORPPRMultiModelComponents::Unload(own.c_str()) != S_OK) ++faults;
        // Read after the unload on purpose: the reference taken before it must keep the
        // identificator and its text alive.
        if (identificator && (identificator->GetPhysicalId(text) != S_OK || Text(text) != own)) {
          ++faults;
        }

        // The shared object, unloaded and reloaded by the others meanwhile: an identificator,
        // when there is one, is whole and reads back its identifier.
        KOVIAdpPLMIdentificator_var sharedOne(Acquire(shared));
        // Null is no fault here, as another thread may have just unloaded the shared object. Only
        // an identificator that fails or gives other text counts.
        if (sharedOne && (sharedOne->GetPhysicalId(text) != S_OK || Text(text) != shared)) ++faults;
        if (sharedOne && round % 10 == 0) held.push_back(sharedOne);
        // Threads 0 to 6 each unload in one round out of seven, at different offsets. Thread 7
        // never matches a remainder of 7, so it takes part only by reading and reloading.
        if (round % 7 == t) QORPPRMultiModelComponents::Unload(shared.c_str());
        if (round % 5 == 0) QORPPRMultiModelComponents::Create(shared.c_str());
      }
      for (const KOVIAdpPLMIdentificator_var& identificator : held) {
        KOVUnicodeString text;
        if (identificator->GetPhysicalId(text) != S_OK || Text(text) != shared) ++faults;
      }
    });
  }
  // Each `held` list is destroyed when its thread function returns, so after the joins the threads
  // own no references.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);

  // The last action on the shared object may have been an unload, so it is loaded again first. If
  // it was still loaded it keeps its identificator, and a reference leaked by a thread would lift
  // the count above 2.
  QORPPRMultiModelComponents::Create(shared.c_str());
  KOVIAdpPLMIdentificator_var identificator(Acquire(shared));
  ASSERT_TRUE(identificator);
  EXPECT_EQ(References(identificator.Get()), 2u) << "every reference handed out came back";
  QORPPRMultiModelComponents::Unload(shared.c_str());
  for (int t = 0; t < kThreads; ++t) {
    // Samples the object of each thread's last round, number 299, which must be gone from the
    // registry.
    EXPECT_EQ(Query(PhysicalId(0x2000 + static_cast<unsigned>(t), kRounds - 1)).Size(), 0);
  }
}

}  // namespace
