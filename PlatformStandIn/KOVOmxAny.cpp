// JSON values: handles into a parsed document's tape (see KOVOmxDocument.h).

#include "KOVOmxAny.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

#include "KOVOmxBaseArray.h"
#include "KOVOmxDefaultCollecManager.h"
#include "KOVOmxDocument.h"
#include "KOVOmxKeyString.h"
#include "KOVUnicodeStringBytes.h"

using KOVOmxDetail::ArrayIndex;
using KOVOmxDetail::Document;

namespace {

// Arrays up to this many elements are reached by position by walking them: a few steps cost less
// than building and looking up an index.
constexpr std::uint32_t WalkedArrayLimit = 8;

// Sizes are reported as `int`: one of 3,000,000,000 comes back as INT_MAX instead of wrapping to a
// negative number.
int ClampedSize(std::size_t size) noexcept {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

// --- Document indexes ----------------------------------------------------------------------------

const ArrayIndex& Document::IndexArray(std::size_t node) const {
  // The lock is held for the whole build, so two threads asking for the same array get one index.
  // The reference returned outlives the lock because the index lies on the heap: a later rehash of
  // the map moves only the pointer to it.
  const std::lock_guard<std::mutex> lock(indexMutex);
  std::unique_ptr<const ArrayIndex>& slot = arrayIndexes[node];
  if (!slot) {
    auto index = std::make_unique<ArrayIndex>();
    const std::size_t end = EndOf(node);
    // A saturated count is only a lower bound, so nothing is reserved for it and the vector grows
    // as it fills.
    if (StoredCount(node) < SaturatedCount) index->positions.reserve(StoredCount(node));
    // For [7,"a"] at node 1, the number takes words 2 and 3, the string word 4 and the end word is
    // 5: the positions are 2 and 4.
    for (std::size_t child = node + 1; child < end; child = After(child)) {
      index->positions.push_back(static_cast<std::uint32_t>(child));
    }
    // The slot is filled only with a finished index. If memory runs out earlier it stays null, and
    // the next request builds again.
    slot = std::move(index);
  }
  return *slot;
}

std::size_t Document::CountMembers(std::size_t node) const {
  const std::lock_guard<std::mutex> lock(indexMutex);
  const auto known = memberCounts.find(node);
  if (known != memberCounts.end()) return known->second;
  std::size_t count = 0;
  const std::size_t end = EndOf(node);
  // A key takes one word and its value starts at the next, so After(key + 1) lands on the
  // following key or on the end word. For {"a":1,"b":2} at node 1 the keys are at 2 and 5 and the
  // end word at 8. A repeated key counts each time.
  for (std::size_t key = node + 1; key < end; key = After(key + 1)) ++count;
  memberCounts.emplace(node, count);
  return count;
}

// --- KOVOmxAny -----------------------------------------------------------------------------------

KOVOmxAny::KOVOmxAny() noexcept = default;

KOVOmxAny::KOVOmxAny(std::shared_ptr<const Document> document, std::size_t node) noexcept
    : document_(std::move(document)), node_(node) {}

// The cached index belongs to the document, which the copy now shares, so the pointer stays valid
// for as long as the copy holds it.
KOVOmxAny::KOVOmxAny(const KOVOmxAny& other) noexcept
    : document_(other.document_),
      node_(other.node_),
      elements_(other.elements_.load(std::memory_order_acquire)) {}

// A value being moved from is this thread's alone: its cache needs no read-modify-write.
KOVOmxAny::KOVOmxAny(KOVOmxAny&& other) noexcept
    : document_(std::move(other.document_)),
      node_(std::exchange(other.node_, 0)),
      elements_(other.elements_.load(std::memory_order_acquire)) {
  // The source no longer keeps the document alive, so it must not keep a pointer to an index
  // inside it.
  other.elements_.store(nullptr, std::memory_order_relaxed);
}

// `document_` and `node_` are plain members: no other thread may use this value while it is
// assigned, although several may read it at once.
KOVOmxAny& KOVOmxAny::operator=(const KOVOmxAny& other) noexcept {
  if (this != &other) {
    document_ = other.document_;
    node_ = other.node_;
    elements_.store(other.elements_.load(std::memory_order_acquire), std::memory_order_release);
    // The remembered pair describes the previous array. Kept, it could match an offset in the new
    // one and yield a position that is not its child.
    lastElement_.store(0, std::memory_order_relaxed);
  }
  return *this;
}

KOVOmxAny& KOVOmxAny::operator=(KOVOmxAny&& other) noexcept {
  if (this != &other) {
    document_ = std::move(other.document_);
    node_ = std::exchange(other.node_, 0);
    elements_.store(other.elements_.load(std::memory_order_acquire), std::memory_order_release);
    other.elements_.store(nullptr, std::memory_order_relaxed);
    lastElement_.store(0, std::memory_order_relaxed);
  }
  return *this;
}

KOVOmxAny::~KOVOmxAny() = default;

// The node must be an array. Threads that both find the cache empty receive the same address from
// IndexArray, so storing it twice is harmless; release and acquire make the finished index visible
// to whoever reads the pointer here.
const ArrayIndex& KOVOmxAny::Elements() const {
  const ArrayIndex* cached = elements_.load(std::memory_order_acquire);
  if (cached == nullptr) {
    cached = &document_->IndexArray(node_);
    elements_.store(cached, std::memory_order_release);
  }
  return *cached;
}

KOVOmxKind KOVOmxAny::GetKind() const noexcept {
  if (!document_) return KOVOmxKindEmpty;
  switch (document_->Type(node_)) {
    case 'l': {
      // 2147483647 is still an Integer, 2147483648 a LargeInteger.
      const auto number = static_cast<std::int64_t>(document_->NumberBits(node_));
      return number >= INT_MIN && number <= INT_MAX ? KOVOmxKindInteger : KOVOmxKindLargeInteger;
    }
    // simdjson uses this type only for integers above the signed 64-bit range, so no range test is
    // needed.
    case 'u':
      return KOVOmxKindLargeInteger;
    case 'd':
      return KOVOmxKindReal;
    case 't':
    case 'f':
      return KOVOmxKindBoolean;
    case '"':
      return KOVOmxKindString;
    case 'n':
      return KOVOmxKindNull;
    case '[':
      return KOVOmxKindArray;
    case '{':
      return KOVOmxKindObject;
    default:
      return KOVOmxKindEmpty;
  }
}

int KOVOmxAny::Size() const {
  if (!document_) return 0;
  switch (document_->Type(node_)) {
    case '"':
      // Counted in UTF-8 bytes, not characters: "é" has size 2.
      return ClampedSize(document_->Text(node_).size());
    case '[': {
      const std::uint32_t stored = document_->StoredCount(node_);
      // Below saturation the stored count is exact. At 16777215 it may stand for more, and the
      // children are counted instead.
      if (stored < Document::SaturatedCount) return static_cast<int>(stored);
      return ClampedSize(Elements().positions.size());
    }
    case '{': {
      const std::uint32_t stored = document_->StoredCount(node_);
      if (stored < Document::SaturatedCount) return static_cast<int>(stored);
      return ClampedSize(document_->CountMembers(node_));
    }
    default:
      return 0;
  }
}

KOVOmxAny KOVOmxAny::operator[](int position) const {
  if (!document_ || document_->Type(node_) != '[' || position < 1) return KOVOmxAny();
  const auto offset = static_cast<std::uint32_t>(position - 1);
  const std::uint32_t stored = document_->StoredCount(node_);
  // The limit is far below saturation, so `stored` is exact here and serves as the bound.
  if (stored <= WalkedArrayLimit) {
    if (offset >= stored) return KOVOmxAny();
    std::size_t child = node_ + 1;
    for (std::uint32_t step = 0; step < offset; ++step) child = document_->After(child);
    return KOVOmxAny(document_, child);
  }
  // Elements read in order: one step from the one reached last. Any thread may read this value
  // meanwhile; each sees a whole (offset, position) pair, and a pair that does not fit is not used.
  const std::uint64_t last = lastElement_.load(std::memory_order_relaxed);
  // The high half of `last` is the offset expected next, the low half the tape position of the
  // element read last. After position 1 it holds offset 1 and node_ + 1, so position 2 needs a
  // single step. An initial zero matches only offset 0, which does not use the pair.
  if (offset == 0 || (last >> 32) == offset) {
    const std::size_t child =
        offset == 0 ? node_ + 1 : document_->After(static_cast<std::uint32_t>(last));
    // One step past the last element lands on the array's end word, which is not a value.
    if (child >= document_->EndOf(node_)) return KOVOmxAny();
    // A wider position would spill into the offset half of the pair.
    if (child <= UINT32_MAX) {
      lastElement_.store((std::uint64_t{offset} + 1) << 32 | child, std::memory_order_relaxed);
    }
    return KOVOmxAny(document_, child);
  }
  // Out of order reads go through the index, built on the first of them. They leave the pair
  // alone, so an interrupted run in order can resume.
  const std::vector<std::uint32_t>& positions = Elements().positions;
  if (offset >= positions.size()) return KOVOmxAny();
  return KOVOmxAny(document_, positions[offset]);
}

// Searches the members in document order and compares names byte for byte; of repeated names the
// first wins. On failure `value` is left as it was.
HRESULT KOVOmxAny::MapGetValue(const KOVOmxKeyString& name, KOVOmxAny& value) const {
  if (!document_ || document_->Type(node_) != '{') return E_FAIL;
  const std::string_view wanted = KOVUnicodeStringBytes::View(name.name_);
  const std::size_t end = document_->EndOf(node_);
  for (std::size_t key = node_ + 1; key < end; key = document_->After(key + 1)) {
    const std::string_view member = document_->Text(key);
    // Length and first byte reject most names before memcmp is called. Testing for an empty name
    // first keeps member[0] from being read when there is no byte.
    if (member.size() == wanted.size() &&
        (wanted.empty() || (member[0] == wanted[0] &&
                            std::memcmp(member.data(), wanted.data(), wanted.size()) == 0))) {
      // Set in place: no temporary handle, and no reference count taken and dropped again when
      // `value` already holds this document (a walk that reuses one value for its lookups).
      if (value.document_ != document_) value.document_ = document_;
      value.node_ = key + 1;
      // Both caches belong to the node that `value` held before.
      value.elements_.store(nullptr, std::memory_order_release);
      value.lastElement_.store(0, std::memory_order_relaxed);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Appends to what `elements` already holds. Each copied element shares ownership of the document,
// so the array may outlive this value.
HRESULT KOVOmxAny::CopyToArray(KOVOmxKind kind, KOVOmxBaseArray& elements) const {
  if (kind != KOVOmxKindArray || !document_ || document_->Type(node_) != '[') return E_FAIL;
  const auto count = static_cast<std::size_t>(Size());
  std::vector<KOVOmxAny>& target = elements.elements_;
  // Keeps the total within INT_MAX, so that GetR can reach each element by an `int` position.
  if (count > static_cast<std::size_t>(INT_MAX) - target.size()) return E_FAIL;
  // Reserving first leaves `elements` as it was if memory runs out.
  target.reserve(target.size() + count);
  const std::size_t end = document_->EndOf(node_);
  for (std::size_t child = node_ + 1; child < end; child = document_->After(child)) {
    target.push_back(KOVOmxAny(document_, child));
  }
  return S_OK;
}

// Other kinds give 0, among them LargeInteger and a real such as 3.0, so only GetKind tells a true
// 0 apart.
int KOVOmxAny::GetInteger() const noexcept {
  if (GetKind() != KOVOmxKindInteger) return 0;
  return static_cast<int>(static_cast<std::int64_t>(document_->NumberBits(node_)));
}

unsigned char KOVOmxAny::GetBoolean() const noexcept {
  return document_ && document_->Type(node_) == 't' ? 1 : 0;
}

// Strings come back decoded and without quotes; arrays, objects and empty values give an empty
// string.
KOVOmxAny::operator KOVUnicodeString() const {
  if (!document_) return KOVUnicodeString();
  // The longest result is a double of 24 characters, such as -1.7976931348623157e+308, so to_chars
  // cannot run out of room.
  char digits[32];
  std::to_chars_result written{digits, std::errc()};
  switch (document_->Type(node_)) {
    case '"': {
      const std::string_view text = document_->Text(node_);
      return KOVUnicodeStringBytes::Make(text.data(), text.size());
    }
    case 'l':
      written = std::to_chars(digits, digits + sizeof digits,
                              static_cast<std::int64_t>(document_->NumberBits(node_)));
      break;
    case 'u':
      written = std::to_chars(digits, digits + sizeof digits, document_->NumberBits(node_));
      break;
    case 'd': {
      double number;
      const std::uint64_t bits = document_->NumberBits(node_);
      std::memcpy(&number, &bits, sizeof number);
      // Writes the shortest text that reads back as the same double, not the document's spelling:
      // 3.0 becomes "3".
      written = std::to_chars(digits, digits + sizeof digits, number);
      break;
    }
    case 't':
      return KOVUnicodeString("true");
    case 'f':
      return KOVUnicodeString("false");
    case 'n':
      return KOVUnicodeString("null");
    default:
      return KOVUnicodeString();
  }
  return KOVUnicodeStringBytes::Make(digits, static_cast<std::size_t>(written.ptr - digits));
}

// --- KOVOmxBaseArray and its element manager -----------------------------------------------------

KOVOmxAny* KOVOmxBaseArray::GetR(int position) noexcept {
  // The pointer lasts only until the array grows or is emptied: CopyToArray may move the elements.
  if (position < 1 || static_cast<std::size_t>(position) > elements_.size()) return nullptr;
  return &elements_[static_cast<std::size_t>(position - 1)];
}

const KOVOmxAny* KOVOmxBaseArray::GetR(int position) const noexcept {
  if (position < 1 || static_cast<std::size_t>(position) > elements_.size()) return nullptr;
  return &elements_[static_cast<std::size_t>(position - 1)];
}

void KOVOmxBaseArray::Die(KOVOmxElementManager manager) {
  if (manager != nullptr) {
    for (KOVOmxAny& element : elements_) manager(element);
  }
  // Swapping with an empty vector also frees the storage, which clear() would keep.
  std::vector<KOVOmxAny>().swap(elements_);
}

// Emptying the element drops its share of the document, which is released if this was the last
// one.
void KOVOmxDefaultCollecManager<KOVOmxAny>::manager(KOVOmxAny& element) {
  element = KOVOmxAny();
}
