/*
 * Picks a content coding from an Accept-Encoding header and encodes a whole text in it with zlib,
 * brotli or zstd. The coding chosen is meant for both CodingName and Encode, so that the announced
 * name and the bytes agree. Each encoder reserves the library's worst-case size, compresses in one
 * call and then cuts the buffer to the length written. No state is kept between calls.
 */
#include "Compression.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

namespace qorppr::plmsim {
namespace {

// Strips spaces and tabs at both ends; text of nothing else gives an empty view. The result points
// into `text`.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 0x7F can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The q-value of the parameters of one element of the header ("q=0.5"); 1 without one.
double QValue(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t end = parameters.find(';');
    const std::string_view parameter = Trimmed(parameters.substr(0, end));
    // The last parameter has no semicolon after it, so exactly the rest is removed; stepping past
    // the end would be undefined.
    parameters.remove_prefix(end == std::string_view::npos ? parameters.size() : end + 1);
    if (parameter.size() > 2 && SameLetters(parameter.substr(0, 2), "q=")) {
      // Copied because strtod needs a terminated string. Text that is no number reads as 0, which
      // rules the coding out.
      return std::strtod(std::string(parameter.substr(2)).c_str(), nullptr);
    }
  }
  return 1;
}

// Leaves `coding` untouched when the name is unknown.
bool Known(std::string_view name, ContentCoding& coding) {
  if (SameLetters(name, "gzip") || SameLetters(name, "x-gzip") || name == "*") {
    coding = ContentCoding::kGzip;
  } else if (SameLetters(name, "br")) {
    coding = ContentCoding::kBrotli;
  } else if (SameLetters(name, "zstd")) {
    coding = ContentCoding::kZstd;
  } else {
    return false;
  }
  return true;
}

std::string Gzip(std::string_view text) {
  z_stream stream{};
  // 15 window bits, plus 16 for the gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("gzip: the encoder does not start");
  }
  // The bound depends on the settings given to deflateInit2, so it is asked for afterwards. It
  // leaves room for one Z_FINISH call to write everything.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  // The cast only satisfies zlib's pointer type; deflate does not write to its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Released before the status is tested, so the throw below does not leak the encoder's state.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("gzip: the encoder failed");
  return out;
}

std::string Brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Goes in as the room available and comes out as the bytes written.
  std::size_t length = out.size();
  // Quality 5 of 11: close to gzip's speed, smaller answers.
  if (BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &length,
                            reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE) {
    throw std::runtime_error("br: the encoder failed");
  }
  out.resize(length);
  return out;
}

std::string Zstd(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t length = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  // Errors come back in the same value as the length, so this test must precede the resize.
  if (ZSTD_isError(length)) throw std::runtime_error("zstd: the encoder failed");
  out.resize(length);
  return out;
}

}  // namespace

// For "gzip;q=0.5, br, zstd", gzip leads with 0.5, br replaces it with 1, and zstd only equals
// that, so br is chosen.
ContentCoding ChooseCoding(std::string_view acceptEncoding) {
  ContentCoding best = ContentCoding::kIdentity;
  // Starting at 0 with a strict comparison means a coding with q=0 is not chosen, and the first of
  // equals stays.
  double bestQuality = 0;
  while (!acceptEncoding.empty()) {
    const std::string_view element = acceptEncoding.substr(0, acceptEncoding.find(','));
    // Removes the element and its comma; the minimum covers the last element, which has no comma.
    acceptEncoding.remove_prefix(std::min(acceptEncoding.size(), element.size() + 1));
    const std::size_t semicolon = element.find(';');
    ContentCoding coding = ContentCoding::kIdentity;
    if (!Known(Trimmed(element.substr(0, semicolon)), coding)) continue;
    const double quality =
        semicolon == std::string_view::npos ? 1 : QValue(element.substr(semicolon + 1));
    if (quality > bestQuality) {
      best = coding;
      bestQuality = quality;
    }
  }
  return best;
}

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kGzip:
      return "gzip";
    case ContentCoding::kBrotli:
      return "br";
    case ContentCoding::kZstd:
      return "zstd";
    case ContentCoding::kIdentity:
      break;
  }
  return {};
}

std::string Encode(ContentCoding coding, std::string_view text) {
  switch (coding) {
    case ContentCoding::kGzip:
      return Gzip(text);
    case ContentCoding::kBrotli:
      return Brotli(text);
    case ContentCoding::kZstd:
      return Zstd(text);
    case ContentCoding::kIdentity:
      break;
  }
  return std::string(text);
}

}  // namespace qorppr::plmsim
