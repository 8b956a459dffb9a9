// JSON parser: simdjson's DOM parser, each parse into a document of its own.

#include "KOVOmxJson.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "KOVHugePages.h"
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

// Buffers for texts above RetainedCapacity are made for one parse and released after it: they
// are advised into huge pages, and nothing of them stays resident once the document is released.
// Allocates the parser's and the document's buffers for a large text beforehand, so that they can
// be advised before the parse writes them; the parse then finds them large enough.
void PrepareLargeParse(simdjson::dom::parser& parser, simdjson::dom::document& document,
                       std::size_t byteCount) {
  if (byteCount <= RetainedCapacity) return;
  if (parser.capacity() < byteCount &&
      parser.allocate(byteCount, ParserDepthBound) == simdjson::SUCCESS) {
    KOVHugePages::Advise(parser.implementation->structural_indexes.get(),
                         byteCount * sizeof(std::uint32_t));
  }
  if (document.capacity() < byteCount && document.allocate(byteCount) == simdjson::SUCCESS) {
    KOVHugePages::Advise(document.tape.get(), byteCount * sizeof(std::uint64_t));
    KOVHugePages::Advise(document.string_buf.get(), byteCount + byteCount / 2);
  }
}

}  // namespace

namespace KOVOmxDetail {

Document::Document(std::size_t byteCount) {
  if (byteCount < SpareDocumentMinimum || byteCount > RetainedCapacity) return;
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
  if (capacity < SpareDocumentMinimum || capacity > RetainedCapacity) return;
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
  simdjson::dom::parser* parser = ThreadParser();
  if (parser == nullptr) return E_FAIL;
  const std::string_view bytes = KOVUnicodeStringBytes::View(text.text_);
  auto document = std::make_shared<KOVOmxDetail::Document>(bytes.size());
  // simdjson reads a little past the end of the text: a large platform string keeps enough
  // allocated bytes there and is parsed where it lies; any other text is copied once.
  static_assert(KOVUnicodeStringBytes::SpareBytes >= simdjson::SIMDJSON_PADDING);
  const bool copyText = KOVUnicodeStringBytes::Spare(text.text_) < simdjson::SIMDJSON_PADDING;
  PrepareLargeParse(*parser, document->dom, bytes.size());
  const simdjson::error_code error =
      parser->parse_into_document(document->dom, bytes.data(), bytes.size(), copyText).error();
  if (parser->capacity() > RetainedCapacity) threadParser.reset();
  if (error != simdjson::SUCCESS) return E_FAIL;
  root = KOVOmxAny(std::move(document), KOVOmxDetail::Document::Root);
  return S_OK;
}
