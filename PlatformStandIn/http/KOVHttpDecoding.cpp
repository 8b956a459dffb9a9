// The decoders of an answer's body; see KOVHttpDecoding.h.

#include "KOVHttpDecoding.h"

#include <zlib.h>
#include <zstd.h>

#include <brotli/decode.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "KOVHttpHeaderLine.h"

namespace kov::http {
namespace {

// Undoes the content codings of an answer's body as its bytes arrive. BodyDecoder::For turns the
// coding list into one decoder, or into a chain that feeds each decoder's output to the next. A
// decoder fills a fixed piece, hands it to DecodedOutput::Take and reuses it, so memory stays
// bounded however far a body expands; a Take that returns false stops the decoding as Refused.
// Stream state lives in the decoder between calls, so the bytes must come in order and each body
// needs a decoder of its own. AtEndOfStream tells a finished body from one that was cut short.
constexpr std::size_t kPieceSize = std::size_t{64} * 1024;

// The bytes a decoder writes before handing them on, one piece at a time.
using Piece = std::array<char, kPieceSize>;

// gzip, or deflate in its zlib form or, as some servers send it, raw. A gzip body may hold several
// members one after the other; bytes after the end of a deflate stream are ignored.
class ZlibDecoder final : public BodyDecoder {
 public:
  explicit ZlibDecoder(bool gzip) : gzip_(gzip) {}
  ~ZlibDecoder() override {
    // Until inflateInit2 has succeeded there is no zlib state to free.
    if (started_) inflateEnd(&stream_);
  }
  ZlibDecoder(const ZlibDecoder&) = delete;
  ZlibDecoder& operator=(const ZlibDecoder&) = delete;

  Result Decode(std::string_view bytes, DecodedOutput& output) override {
    if (!started_) {
      // A zlib stream opens with two bytes whose value is a multiple of 31 and names deflate.
      lead_.append(bytes);
      // A deflate body that arrives one byte at a time waits here, as its form shows only in the
      // second byte. A gzip body needs no such look and starts at once.
      if (!gzip_ && lead_.size() < 2) return Result::Decoded;
      if (!Start()) return Result::Malformed;
      // Emptying lead_ matters to AtEndOfStream, which takes held bytes for an unfinished body;
      // the local copy keeps them alive while zlib reads them.
      const std::string lead = std::exchange(lead_, std::string());
      return Inflate(lead, output);
    }
    return Inflate(bytes, output);
  }

  // A body without any bytes counts as complete, but a single held deflate byte does not.
  bool AtEndOfStream() const override { return lead_.empty() && (!started_ || ended_); }

 private:
  bool Start() {
    // 15 is zlib's largest window, 32 KiB; adding 16 makes it expect a gzip header and trailer,
    // and a negative value means raw deflate without either.
    int windowBits = 15 + 16;  // gzip
    if (!gzip_) {
      const auto first = static_cast<unsigned char>(lead_[0]);
      const auto second = static_cast<unsigned char>(lead_[1]);
      // For example 0x78 0x9C: the low four bits of 0x78 are 8, and 120 * 256 + 156 = 30876 = 31 *
      // 996, so the form is zlib. With 0x4B as the first byte the low bits are 11, so the stream
      // is read as raw.
      const bool zlibForm = (first & 0x0F) == 8 && (first * 256 + second) % 31 == 0;
      windowBits = zlibForm ? 15 : -15;
    }
    started_ = inflateInit2(&stream_, windowBits) == Z_OK;
    return started_;
  }

  Result Inflate(std::string_view bytes, DecodedOutput& output) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream_.avail_in = static_cast<uInt>(bytes.size());
    // Goes round again while input is left or the piece came back full, since zlib may still hold
    // output: bytes that inflate to 150 KiB are handed on as 64, 64 and 22 KiB.
    do {
      if (ended_) {
        if (!gzip_ || stream_.avail_in < 2 || stream_.next_in[0] != 0x1f ||
            stream_.next_in[1] != 0x8b) {
          return Result::Decoded;  // what follows the stream is not read
        }
        inflateReset(&stream_);
        // Cleared so that a body cut inside this further member is not reported as complete.
        ended_ = false;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(piece_.data());
      stream_.avail_out = static_cast<uInt>(piece_.size());
      const int result = inflate(&stream_, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible, so it is no failure. A stream that
      // asks for a preset dictionary (Z_NEED_DICT) ends as Malformed.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        return Result::Malformed;
      }
      const std::size_t produced = piece_.size() - stream_.avail_out;
      if (produced > 0 && !output.Take(piece_.data(), produced)) return Result::Refused;
      if (result == Z_STREAM_END) ended_ = true;
      if (result == Z_BUF_ERROR && produced == 0) break;  // nothing more from these bytes
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return Result::Decoded;
  }

  bool gzip_;
  bool started_ = false;
  bool ended_ = false;
  std::string lead_;  // the first bytes, until the form of the stream is known
  z_stream stream_{};
  Piece piece_;
};

class BrotliDecoder final : public BodyDecoder {
 public:
  BrotliDecoder() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override { BrotliDecoderDestroyInstance(state_); }
  BrotliDecoder(const BrotliDecoder&) = delete;
  BrotliDecoder& operator=(const BrotliDecoder&) = delete;

  Result Decode(std::string_view bytes, DecodedOutput& output) override {
    if (state_ == nullptr) return Result::Malformed;
    if (!bytes.empty()) fed_ = true;
    std::size_t inputLeft = bytes.size();
    const auto* input = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Brotli advances input and inputLeft itself, so each round resumes where the last one
    // stopped. A full piece brings another round; only the end of the stream, a need for more
    // input, an error or a refusal leaves the loop. Once the stream has ended, later bytes are
    // ignored.
    while (!ended_) {
      std::size_t outputLeft = piece_.size();
      auto* next = reinterpret_cast<std::uint8_t*>(piece_.data());
      const BrotliDecoderResult result =
          BrotliDecoderDecompressStream(state_, &inputLeft, &input, &outputLeft, &next, nullptr);
      if (result == BROTLI_DECODER_RESULT_ERROR) return Result::Malformed;
      const std::size_t produced = piece_.size() - outputLeft;
      if (produced > 0 && !output.Take(piece_.data(), produced)) return Result::Refused;
      if (result == BROTLI_DECODER_RESULT_SUCCESS) ended_ = true;
      if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    }
    return Result::Decoded;
  }

  bool AtEndOfStream() const override { return !fed_ || ended_; }

 private:
  BrotliDecoderState* state_;
  bool fed_ = false;
  bool ended_ = false;
  Piece piece_;
};

// One zstd frame or several, one after the other.
class ZstdDecoder final : public BodyDecoder {
 public:
  ZstdDecoder() : stream_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  Result Decode(std::string_view bytes, DecodedOutput& output) override {
    if (stream_ == nullptr) return Result::Malformed;
    if (!bytes.empty()) fed_ = true;
    ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
    ZSTD_outBuffer out{piece_.data(), piece_.size(), 0};
    do {
      out.pos = 0;
      // The hint is 0 once a frame is fully decoded and flushed, otherwise a suggested size for
      // the next input. It is judged anew each round, so the start of a second frame makes the
      // body unfinished again.
      const std::size_t hint = ZSTD_decompressStream(stream_, &out, &input);
      if (ZSTD_isError(hint) != 0) return Result::Malformed;
      if (out.pos > 0 && !output.Take(piece_.data(), out.pos)) return Result::Refused;
      frameEnded_ = hint == 0;
    } while (input.pos < input.size || out.pos == out.size);
    return Result::Decoded;
  }

  bool AtEndOfStream() const override { return !fed_ || frameEnded_; }

 private:
  ZSTD_DStream* stream_;
  bool fed_ = false;
  bool frameEnded_ = false;
  Piece piece_;
};

// Several codings: the last one applied is undone first, and each decoder's output feeds the
// next.
class ChainDecoder final : public BodyDecoder {
 public:
  // Expects at least one decoder, in the order of undoing: the first one gets the body's own
  // bytes.
  explicit ChainDecoder(std::vector<std::unique_ptr<BodyDecoder>> decoders)
      : decoders_(std::move(decoders)) {}

  Result Decode(std::string_view bytes, DecodedOutput& output) override {
    return DecodeFrom(0, bytes, output);
  }

  bool AtEndOfStream() const override {
    for (const auto& decoder : decoders_) {
      // Each stage has to be finished: an outer coding can end properly around an inner stream
      // that was cut short.
      if (!decoder->AtEndOfStream()) return false;
    }
    return true;
  }

 private:
  class Stage final : public DecodedOutput {
   public:
    Stage(ChainDecoder& chain, std::size_t next, DecodedOutput& output)
        : chain_(chain), next_(next), output_(output) {}
    // Returning false makes the decoder that feeds this stage stop with Refused; the real reason
    // stays in `result` for DecodeFrom.
    bool Take(const char* bytes, std::size_t count) override {
      result = chain_.DecodeFrom(next_, std::string_view(bytes, count), output_);
      return result == Result::Decoded;
    }
    Result result = Result::Decoded;

   private:
    ChainDecoder& chain_;
    std::size_t next_;
    DecodedOutput& output_;
  };

  Result DecodeFrom(std::size_t index, std::string_view bytes, DecodedOutput& output) {
    // The last decoder writes straight to the caller's output, which ends the recursion.
    if (index + 1 == decoders_.size()) return decoders_[index]->Decode(bytes, output);
    Stage stage(*this, index + 1, output);
    const Result result = decoders_[index]->Decode(bytes, stage);
    // Refused from this decoder only means that its stage said no. If brotli output turns out to
    // be broken gzip, the gzip decoder's Malformed is in stage.result and is what the caller gets,
    // not Refused.
    return result == Result::Refused ? stage.result : result;
  }

  std::vector<std::unique_ptr<BodyDecoder>> decoders_;
};

std::unique_ptr<BodyDecoder> DecoderOf(std::string_view coding) {
  if (EqualsIgnoringCase(coding, "gzip") || EqualsIgnoringCase(coding, "x-gzip")) {
    return std::make_unique<ZlibDecoder>(true);
  }
  if (EqualsIgnoringCase(coding, "deflate")) return std::make_unique<ZlibDecoder>(false);
  if (EqualsIgnoringCase(coding, "br")) return std::make_unique<BrotliDecoder>();
  if (EqualsIgnoringCase(coding, "zstd")) return std::make_unique<ZstdDecoder>();
  return nullptr;
}

}  // namespace

// Null has two meanings, told apart by `known`: true when there is nothing to undo, false when a
// coding is not supported.
std::unique_ptr<BodyDecoder> BodyDecoder::For(std::string_view contentEncoding, bool& known) {
  known = true;
  std::vector<std::unique_ptr<BodyDecoder>> decoders;
  while (!contentEncoding.empty()) {
    const std::size_t comma = contentEncoding.find(',');
    const std::string_view coding = TrimWhitespace(contentEncoding.substr(0, comma));
    contentEncoding =
        comma == std::string_view::npos ? std::string_view() : contentEncoding.substr(comma + 1);
    // Empty list elements, as in "gzip,,br", are skipped like identity.
    if (coding.empty() || EqualsIgnoringCase(coding, "identity")) continue;
    std::unique_ptr<BodyDecoder> decoder = DecoderOf(coding);
    // One unknown coding gives up the whole list, as the codings beneath it could not be reached.
    if (decoder == nullptr) {
      known = false;
      return nullptr;
    }
    // The last coding applied is the first to undo.
    decoders.insert(decoders.begin(), std::move(decoder));
  }
  if (decoders.empty()) return nullptr;
  if (decoders.size() == 1) return std::move(decoders.front());
  // "gzip, br" arrives here as brotli, then gzip.
  return std::make_unique<ChainDecoder>(std::move(decoders));
}

}  // namespace kov::http
