#pragma once

#include <string>
#include <string_view>

namespace qorppr::plmsim {

// The content codings the simulator answers in.
enum class ContentCoding { kIdentity, kGzip, kBrotli, kZstd };

// The coding to answer a request in, from its Accept-Encoding header: among gzip (or x-gzip), br
// and zstd, the one of the highest q-value, the first listed of equal ones; "*" stands for gzip.
// Identity when the header is absent or empty, or names none of them with a q-value above 0.
ContentCoding ChooseCoding(std::string_view acceptEncoding);

// The name of `coding` in a Content-Encoding header; empty for identity.
std::string_view CodingName(ContentCoding coding);

// `text` encoded in `coding`. Throws std::runtime_error if the encoder fails.
std::string Encode(ContentCoding coding, std::string_view text);

}  // namespace qorppr::plmsim
