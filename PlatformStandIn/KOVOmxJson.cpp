// JSON parser: simdjson's DOM parser, each parse into a document of its own.

#include "KOVOmxJson.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "KOVHugePages.h"
#include "KOVKeptMemory.h"
#include "KOVOmxDocument.h"
#include "KOVOmxJsonLimits.h"
#include "KOVUnicodeStringBytes.h"

namespace {

// simdjson counts as depth only arrays and objects with children, and rejects a document whose
// count reaches its own bound: one more than ours.
constexpr std::size_t ParserDepthBound = static_cast<std::size_t>(KOVOmxJsonMaximumDepth) + 1;

// Memory kept between parses is bounded by the text sizes it serves: a parser keeps its buffers
// only up to this many bytes of text, and the spare documents together serve at most as many.
constexpr std::size_t RetainedCapacity = std::size_t{16} << 20;
// Documents for texts below this size are cheap to allocate and are not kept as spares.
constexpr std::size_t SpareDocumentMinimum = std::size_t{64} << 10;
constexpr std::size_t MaximumSpareDocuments = 2;

// The parser of each thread, kept between parses so that its buffers are reused: a per-thread
// cache, touched only by its own thread, released when the thread ends. Documents never point
// into it, so values outlive it.
thread_local std::unique_ptr<simdjson::dom::parser> threadParser;

simdjson::dom::parser* ThreadParser() {
  if (!threadParser) {
    auto parser = std::make_unique<simdjson::dom::parser>();
    if (parser->allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, ParserDepthBound) !=
        simdjson::SUCCESS) {
      return nullptr;
    }
    threadParser = std::move(parser);
  }
  return threadParser.get();
}

// Process-wide: the buffers of released documents, kept so that the next parse of a text of about
// the same size writes into memory the process already has instead of faulting in fresh pages.
// Guarded by `mutex`. Never destroyed, since documents may be released during static destruction.
struct SpareDocuments {
  SpareDocuments() { documents.reserve(MaximumSpareDocuments); }  // keeping one never allocates
  std::mutex mutex;
  std::vector<simdjson::dom::document> documents;
};

SpareDocuments& Spares() {
  static auto* const spares = new SpareDocuments;
  return *spares;
}

// The document that `from` held, `from` left empty: a moved-from document still reports the
// capacity of the buffers it gave away.
simdjson::dom::document TakenFrom(simdjson::dom::document& from) {
  return std::exchange(from, simdjson::dom::document());
}

// Process-wide: the buffers of parses of texts above RetainedCapacity, a parser's and a
// document's, kept for the next such parse so that it writes into memory the process already has
// instead of faulting in fresh pages (hundreds of megabytes for one text). At most one parser and
// one document are kept, those of the largest text lately parsed: one document's worth. They are
// released once no large parse has used them for their quiet period, or as soon as the system runs
// short of memory (KOVKeptMemory). Never destroyed, since documents may be released during static
// destruction.
class LargeParseBuffers final : public KOVKeptMemory {
 public:
  // A parser with room for a text of `byteCount` bytes: the kept one when it has that room,
  // otherwise a new one, the kept one released first.
  std::unique_ptr<simdjson::dom::parser> TakeParser(std::size_t byteCount) {
    std::unique_ptr<simdjson::dom::parser> parser;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      parser = std::move(parser_);
      Taken();
    }
    if (parser != nullptr && parser->capacity() >= byteCount) return parser;
    parser = std::make_unique<simdjson::dom::parser>();
    if (parser->allocate(byteCount, ParserDepthBound) != simdjson::SUCCESS) return nullptr;
    KOVHugePages::Advise(parser->implementation->structural_indexes.get(),
                         byteCount * sizeof(std::uint32_t));
    return parser;
  }

  // Buffers for a document of a text of `byteCount` bytes into `document`: the kept ones when
  // they have that room, otherwise new ones, the kept ones released first.
  void TakeDocument(std::size_t byteCount, simdjson::dom::document& document) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      document = TakenFrom(document_);
      Taken();
    }
    if (document.capacity() >= byteCount) return;
    document = simdjson::dom::document();
    if (document.allocate(byteCount) == simdjson::SUCCESS) {
      KOVHugePages::Advise(document.tape.get(), byteCount * sizeof(std::uint64_t));
      KOVHugePages::Advise(document.string_buf.get(), byteCount + byteCount / 2);
    }
  }

  // Keeps `parser` for the next large parse, unless a larger one is kept.
  void KeepParser(std::unique_ptr<simdjson::dom::parser> parser) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (parser_ == nullptr || parser_->capacity() < parser->capacity()) std::swap(parser_, parser);
    Used(lock, ServedBytes());
    // The one not kept, if any, is released here, under the lock: a rare case.
  }

  // Takes the buffers of `document` for the next large parse, unless larger ones are kept.
  void KeepDocument(simdjson::dom::document& document) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (document_.capacity() < document.capacity()) document_ = TakenFrom(document);
    Used(lock, ServedBytes());
  }

 private:
  // The text bytes that the kept buffers have room for, the measure of their quiet period.
  std::size_t ServedBytes() const {
    return std::max(parser_ != nullptr ? parser_->capacity() : 0, document_.capacity());
  }

  bool HoldsAnything() const override { return parser_ != nullptr || document_.capacity() > 0; }

  void ReleaseAll(std::unique_lock<std::mutex>& lock) override {
    std::unique_ptr<simdjson::dom::parser> parser = std::move(parser_);
    simdjson::dom::document document = TakenFrom(document_);
    lock.unlock();
    parser.reset();
    document = simdjson::dom::document();
    lock.lock();
  }

  std::unique_ptr<simdjson::dom::parser> parser_;
  simdjson::dom::document document_;
};

LargeParseBuffers& LargeBuffers() {
  static auto* const buffers = new LargeParseBuffers;
  return *buffers;
}

}  // namespace

namespace KOVOmxDetail {

Document::Document(std::size_t byteCount) {
  if (byteCount > RetainedCapacity) {
    LargeBuffers().TakeDocument(byteCount, dom);
    return;
  }
  if (byteCount < SpareDocumentMinimum) return;
  SpareDocuments& spares = Spares();
  const std::lock_guard<std::mutex> lock(spares.mutex);
  for (auto spare = spares.documents.begin(); spare != spares.documents.end(); ++spare) {
    // A spare much larger than the text would keep its memory tied to a small document.
    if (spare->capacity() >= byteCount && spare->capacity() <= 2 * byteCount) {
      dom = std::move(*spare);
      spares.documents.erase(spare);
      return;
    }
  }
}

Document::~Document() {
  const std::size_t capacity = dom.capacity();
  if (capacity > RetainedCapacity) {
    LargeBuffers().KeepDocument(dom);
    return;
  }
  if (capacity < SpareDocumentMinimum) return;
  SpareDocuments& spares = Spares();
  const std::lock_guard<std::mutex> lock(spares.mutex);
  std::size_t kept = capacity;
  for (const simdjson::dom::document& spare : spares.documents) kept += spare.capacity();
  // The newest buffers are the likeliest to fit the next text; the oldest make room.
  while (!spares.documents.empty() &&
         (kept > RetainedCapacity || spares.documents.size() >= MaximumSpareDocuments)) {
    kept -= spares.documents.front().capacity();
    spares.documents.erase(spares.documents.begin());
  }
  spares.documents.push_back(std::move(dom));
}

}  // namespace KOVOmxDetail

HRESULT KOVOmxJson::parse(const KOVOmxUTF8String& text, KOVOmxAny& root) {
  root = KOVOmxAny();
  const std::string_view bytes = KOVUnicodeStringBytes::View(text.text_);
  // A large text takes the kept large parser, a smaller one its thread's parser.
  const bool large = bytes.size() > RetainedCapacity;
  std::unique_ptr<simdjson::dom::parser> largeParser;
  if (large) largeParser = LargeBuffers().TakeParser(bytes.size());
  simdjson::dom::parser* parser = large ? largeParser.get() : ThreadParser();
  if (parser == nullptr) return E_FAIL;
  auto document = std::make_shared<KOVOmxDetail::Document>(bytes.size());
  // simdjson reads a little past the end of the text: a large platform string keeps enough
  // allocated bytes there and is parsed where it lies; any other text is copied once.
  static_assert(KOVUnicodeStringBytes::SpareBytes >= simdjson::SIMDJSON_PADDING);
  const bool copyText = KOVUnicodeStringBytes::Spare(text.text_) < simdjson::SIMDJSON_PADDING;
  const simdjson::error_code error =
      parser->parse_into_document(document->dom, bytes.data(), bytes.size(), copyText).error();
  if (large) LargeBuffers().KeepParser(std::move(largeParser));
  if (error != simdjson::SUCCESS) return E_FAIL;
  root = KOVOmxAny(std::move(document), KOVOmxDetail::Document::Root);
  return S_OK;
}
