// The floors: the least work that the library's figures could be made of, done with the primitives the library
// builds on and nothing around them.

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bench_support.h"

namespace corvane::bench {
namespace {

constexpr std::size_t kBatchSize = 50;
// A part file of the library's default size.
constexpr std::uint64_t kPartSize = 10 * 1024 * 1024;
// Room before the records: 16 bytes, then two header slots of kHeaderSize, 16 + 2 * 64 = 144.
constexpr std::uint64_t kPreamble = 144;
constexpr std::size_t kHeaderSize = 64;

// A file in the scratch folder that exists as long as the object does. It is allocated in full at
// construction, so that the timed writes never have to extend it.
class ScratchFile {
public:
    explicit ScratchFile(const char* name) : path_(scratchFolder() / name) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // posix_fallocate returns its error number directly instead of -1, so anything but 0 is a
        // failure.
        if (fd_ < 0 || ::posix_fallocate(fd_, 0, static_cast<off_t>(kPreamble + kPartSize)) != 0) {
            throw std::runtime_error("cannot make the scratch file");
        }
    }
    ~ScratchFile() {
        ::close(fd_);
        std::filesystem::remove(path_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(const void* data, std::size_t size, std::uint64_t offset) const {
        // A short write counts as a failure just as -1 does. The offset is passed with each call,
        // so no file position is shared between calls.
        if (::pwrite(fd_, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
            throw std::runtime_error("pwrite failed");
        }
    }
    void read(void* data, std::size_t size, std::uint64_t offset) const {
        if (::pread(fd_, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
            throw std::runtime_error("pread failed");
        }
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// AES-256-CBC under a key scheduled once; each call only sets the IV.
class KeptCipher {
public:
    // The IV is left null here: these calls fix the cipher, the direction and the key, and run()
    // supplies the IV for each message.
    KeptCipher() : encryptor_(EVP_CIPHER_CTX_new()), decryptor_(EVP_CIPHER_CTX_new()) {
        const std::array<unsigned char, 32> key{7};
        EVP_EncryptInit_ex(encryptor_.get(), EVP_aes_256_cbc(), nullptr, key.data(), nullptr);
        EVP_DecryptInit_ex(decryptor_.get(), EVP_aes_256_cbc(), nullptr, key.data(), nullptr);
    }

    // `out` needs room for the padding, which adds 1 to 16 bytes: 300 bytes become 304, and 400
    // become 416, as a whole number of blocks gets one more. Although const, this changes the
    // cipher context, so one object must not be used by two threads at once.
    std::size_t encrypt(const std::string& plain, unsigned char* out) const {
        return run(encryptor_.get(), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out);
    }
    std::size_t decrypt(const unsigned char* cipher, std::size_t size, unsigned char* out) const {
        return run(decryptor_.get(), cipher, size, out);
    }

private:
    struct Free {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };

    static std::size_t run(EVP_CIPHER_CTX* context, const unsigned char* in, std::size_t size, unsigned char* out) {
        static const std::array<unsigned char, 16> iv{1};
        int written = 0, last = 0;
        // Null cipher and key keep the schedule made at construction, and -1 keeps the direction,
        // so one function serves both contexts. The call also readies the context for a new
        // message after the previous final step.
        if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, iv.data(), -1) != 1 ||
            EVP_CipherUpdate(context, out, &written, in, static_cast<int>(size)) != 1 ||
            EVP_CipherFinal_ex(context, out + written, &last) != 1) {
            throw std::runtime_error("cipher failed");
        }
        return static_cast<std::size_t>(written) + static_cast<std::size_t>(last);
    }

    std::unique_ptr<EVP_CIPHER_CTX, Free> encryptor_;
    std::unique_ptr<EVP_CIPHER_CTX, Free> decryptor_;
};

// Compresses the text in a single deflate call into a buffer sized for the worst case, then trims
// the buffer to what was written.
std::string gzip(const std::string& text) {
    z_stream stream{};
    // 31 is the largest window, 15 bits, plus 16, which asks zlib for a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflate init failed");
    }
    // deflateBound must follow the init, as its result depends on the stream's settings. With this
    // much room, Z_FINISH can end the stream in one call.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// One batched submit's unavoidable work: read the host's event, write the payload once from a document that is
// ready, draw the event GUID's 16 random bytes, encrypt the payload and commit it as the queue file does, with
// the record, the new header and the slot byte.
void submitFloor(benchmark::State& state) {
    rapidjson::Document prepared;
    // The first use of samplePayload() stores and sends a whole batch. It happens here, ahead of
    // the loop, so it stays out of the timing.
    prepared.Parse(samplePayload().c_str());
    const std::string event = kEvent;
    const KeptCipher cipher;
    const ScratchFile file("submit-floor");
    // 4 bytes of length, the payload, and 32 spare bytes, which cover the at most 16 of padding.
    std::vector<unsigned char> record(4 + samplePayload().size() + 32);
    const std::array<unsigned char, kHeaderSize> header{};
    std::uint64_t offset = 0;
    unsigned char slot = 0;
    rapidjson::StringBuffer text;

    for (auto _ : state) {
        rapidjson::Document read;
        read.Parse(event.data(), event.size());
        // Uses the parsed result, so that the compiler cannot drop the parse as dead work.
        benchmark::DoNotOptimize(read.MemberCount());
        // Clear keeps the buffer's memory, so later iterations write without allocating. The
        // writer is made anew because a rapidjson writer is finished after one root value.
        text.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        prepared.Accept(writer);
        const std::string payload(text.GetString(), text.GetSize());

        std::array<unsigned char, 16> random{};
        if (getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
            throw std::runtime_error("getrandom failed");
        }
        benchmark::DoNotOptimize(random);

        const std::size_t length = cipher.encrypt(payload, record.data() + 4);
        std::memcpy(record.data(), &length, 4);
        // Starts again at the front when the record would pass the end of the part. With records
        // of 420 bytes, 24,966 fill 10,485,720 of the 10,485,760 bytes, and the next one goes to
        // offset 0.
        if (offset + 4 + length > kPartSize) offset = 0;
        file.write(record.data(), 4 + length, kPreamble + offset);
        offset += 4 + length;
        slot ^= 1;
        // The two header slots take turns, at offsets 16 and 80, and the second ends at 144, where
        // the records begin. The header goes in before the byte that names its slot.
        file.write(header.data(), header.size(), 16 + kHeaderSize * slot);
        file.write(&slot, 1, 8);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["payload_bytes"] = static_cast<double>(samplePayload().size());
}

// One batch's unavoidable work when the queue drains: read each stored record, decrypt it, parse it once, and
// gzip the batch body of the same bytes.
void drainFloor(benchmark::State& state) {
    const KeptCipher cipher;
    const ScratchFile file("drain-floor");
    std::vector<unsigned char> buffer(4 + samplePayload().size() + 32);
    std::vector<std::uint32_t> lengths;
    std::uint64_t end = 0;
    // Fills the file before the timing starts. The lengths are kept in memory, so each timed read
    // fetches prefix and record in one call.
    for (std::size_t i = 0; i < kBatchSize; ++i) {
        const auto length = static_cast<std::uint32_t>(cipher.encrypt(samplePayload(), buffer.data() + 4));
        std::memcpy(buffer.data(), &length, 4);
        file.write(buffer.data(), 4 + length, kPreamble + end);
        lengths.push_back(length);
        end += 4 + length;
    }
    // Large enough for decryption, which may need one block more than the cipher text: that is at
    // most the payload plus 32 bytes, and the buffer has 36 more than the payload.
    std::vector<unsigned char> plain(buffer.size());

    for (auto _ : state) {
        std::string body = "{\"events\":[";
        std::uint64_t offset = 0;
        for (const std::uint32_t length : lengths) {
            file.read(buffer.data(), 4 + length, kPreamble + offset);
            offset += 4 + length;
            const std::size_t size = cipher.decrypt(buffer.data() + 4, length, plain.data());
            rapidjson::Document event;
            event.Parse(reinterpret_cast<const char*>(plain.data()), size);
            benchmark::DoNotOptimize(event.IsObject());
            // The opening text is 11 characters long, so a longer body already holds an event and
            // needs a comma before the next.
            if (body.size() > 11) body += ',';
            body += '\n';
            body.append(reinterpret_cast<const char*>(plain.data()), size);
        }
        body += "\n]}";
        benchmark::DoNotOptimize(gzip(body));
    }
    // An iteration is a whole batch, so the time shown is per batch, like that of drain/batch,
    // while the item rate counts single events.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBatchSize));
}

}  // namespace

// Only registers the functions; their files and the sample payload are made when the benchmarks
// run, so prepareProcess() must have been called by then.
void registerFloors() {
    benchmark::RegisterBenchmark("floor/submit", submitFloor)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("floor/drain_batch", drainFloor)->Unit(benchmark::kMicrosecond);
}

}  // namespace corvane::bench
