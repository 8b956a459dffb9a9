#pragma once

// Inside the HTTP module: the decoding of an answer's body as its Content-Encoding names it
// (gzip, deflate, br, zstd, or a list of them), piece by piece as the body arrives. The module
// decodes the body itself rather than leave it to libcurl, so that it knows whether each
// compressed stream reached its end: a stream cut short while the HTTP framing is whole is not
// taken for the whole answer.

#include <cstddef>
#include <memory>
#include <string_view>

namespace kov::http {

// Where decoded bytes go; false stops the decoding.
class DecodedOutput {
 public:
  virtual bool Take(const char* bytes, std::size_t count) = 0;

 protected:
  ~DecodedOutput() = default;
};

class BodyDecoder {
 public:
  virtual ~BodyDecoder() = default;

  // The decoder for a body of `contentEncoding` (the header's value, a list of codings applied in
  // order); null for a body sent as it is (no coding, or "identity" alone). Sets `known` false
  // when a coding is not one of those decoded here.
  static std::unique_ptr<BodyDecoder> For(std::string_view contentEncoding, bool& known);

  enum class Result { Decoded, Refused, Malformed };
  // Decodes the next bytes of the body into `output`: Refused when the output stopped taking
  // them, Malformed when they are not the coding they claim to be.
  virtual Result Decode(std::string_view bytes, DecodedOutput& output) = 0;

  // Whether the body so far ends where its compressed streams end: true for a body that gave no
  // bytes at all, false for one cut inside a stream.
  virtual bool AtEndOfStream() const = 0;
};

}  // namespace kov::http
