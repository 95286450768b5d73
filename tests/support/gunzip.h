#pragma once

#include <stdexcept>
#include <string>

#include <zlib.h>

namespace corvane::test {

// Inflates one gzip member, as the ingest service reads a post's body. Throws std::runtime_error for anything
// but one complete member. Inline, so that every test program and the benchmarks can use it with zlib alone.
inline std::string gunzip(const std::string& compressed) {
    z_stream stream{};
    constexpr int kGzipWrapper = 16 + MAX_WBITS;
    if (inflateInit2(&stream, kGzipWrapper) != Z_OK) throw std::runtime_error("inflate init failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    int result = Z_OK;
    while (result == Z_OK) {
        char chunk[16384];
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("not a complete gzip member");
    return out;
}

}  // namespace corvane::test
