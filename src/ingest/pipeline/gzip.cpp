#include "ingest/pipeline/gzip.h"

#include <stdexcept>

#include <zlib.h>

namespace corvane {

namespace {

constexpr std::size_t kMaxInput = 2000000000;
constexpr int kGzipWindowBits = 31;  // 15 bits of window, with the gzip header and trailer
constexpr int kMemoryLevel = 8;

// Ends the stream however the compression ends.
class DeflateStream {
public:
    explicit DeflateStream(int level) {
        if (deflateInit2(&stream_, level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflate init failed");
        }
    }
    ~DeflateStream() { deflateEnd(&stream_); }
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    z_stream* operator->() { return &stream_; }
    z_stream* get() { return &stream_; }

private:
    z_stream stream_{};
};

}  // namespace

std::string gzipCompress(const void* data, std::size_t size, int level) {
    if (size > kMaxInput) throw std::runtime_error("size may use more memory than intended when decompressing");
    DeflateStream stream(level);
    // zlib reads through a non-const pointer but never writes the input.
    stream->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream->avail_in = static_cast<uInt>(size);

    std::string out;
    std::size_t produced = 0;
    const std::size_t step = size / 2 + 1024;
    int result = Z_OK;
    do {
        out.resize(produced + step);
        stream->next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream->avail_out = static_cast<uInt>(step);
        result = deflate(stream.get(), Z_FINISH);
        if (result == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        produced += step - stream->avail_out;
    } while (stream->avail_out == 0 && result != Z_STREAM_END);
    out.resize(produced);
    return out;
}

}  // namespace corvane
