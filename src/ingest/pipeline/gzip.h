#pragma once

#include <cstddef>
#include <string>

namespace corvane {

// The bytes compressed by deflate at `level` (-1 for zlib's default) inside a gzip wrapper. Throws
// std::runtime_error for an input above 2000000000 bytes, which a reader could not inflate safely, and when
// the compressor cannot be set up.
std::string gzipCompress(const void* data, std::size_t size, int level);

}  // namespace corvane
