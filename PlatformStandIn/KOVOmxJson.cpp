// JSON parser: simdjson's DOM parser, each parse into a document of its own.

#include "KOVOmxJson.h"

#include <memory>
#include <utility>

#include "KOVOmxDocument.h"

namespace {

// simdjson counts as depth only arrays and objects with children, and rejects a document whose
// count reaches its own bound: one more than ours.
constexpr std::size_t ParserDepthBound = static_cast<std::size_t>(KOVOmxJson::MaximumDepth) + 1;

// A parser keeps buffers sized for the largest text it has read; past this many bytes they are
// given back after the parse instead of being kept for the next one.
constexpr std::size_t RetainedParserCapacity = std::size_t{16} << 20;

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

}  // namespace

HRESULT KOVOmxJson::parse(const KOVOmxUTF8String& text, KOVOmxAny& root) {
  root = KOVOmxAny();
  simdjson::dom::parser* parser = ThreadParser();
  if (parser == nullptr) return E_FAIL;
  auto document = std::make_shared<KOVOmxDetail::Document>();
  // The text has no padding after it that simdjson could read into: it copies the text once.
  const simdjson::error_code error =
      parser->parse_into_document(document->dom, text.Bytes(), text.ByteCount(), true).error();
  if (parser->capacity() > RetainedParserCapacity) threadParser.reset();
  if (error != simdjson::SUCCESS) return E_FAIL;
  root = KOVOmxAny(std::move(document), KOVOmxDetail::Document::Root);
  return S_OK;
}
