#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/filesystem/file.h"
#include "core/filesystem/filesystem.h"
#include "core/filesystem/path.h"
#include "core/logging/log.h"
#include "core/queue/circular_queue_header.h"
#include "core/queue/fq_error.h"

namespace corvane {

// The magic number at the start of every queue file.
inline constexpr std::uint64_t kQueueFileMagic = 0x24792bc719ca965dULL;

// A first-in first-out sequence of variable-length records in one file, kept through any exit of the
// process. Layout, all integers little-endian:
//
//     0    8  magic number
//     8    1  active-slot byte: bit 0 selects the header slot in force
//     9    7  reserved, zero
//    16   64  header slot 0
//    80   64  header slot 1
//   144       data region of `capacity` bytes: records, each a 32-bit length and that many bytes
//
// A change is committed by writing the new header into the slot not in force and then flipping the slot
// byte, a single byte, so a reader always finds one complete header. A push writes its record into space
// that the header in force counts as free before it commits, so an interrupted push leaves the queue as
// it was. The file grows only when a record finds no room and a maximum size allows it; a queue whose file
// is created at its maximum size never grows. Nothing asks the device to synchronise.
//
// No lock inside: the owner serialises every call.
template <typename Record, std::unsigned_integral Length, typename Header, std::uint64_t Magic>
requires std::convertible_to<const Record&, std::string_view>
class QueueStorage {
public:
    static constexpr std::uint64_t kPreambleSize = 16 + 2 * Header::kEncodedSize;

    // Opens the queue file at `path`, or creates it, empty, when it is missing or invalid (too short, a
    // wrong magic, a header that does not fit the file). A new file takes `maxDataSize` bytes of data region
    // at once; 0 means no limit and a file that starts with none. Throws FQException with
    // FQError::file_open_failed when the file can be neither opened nor created, and also when a question
    // about an existing file fails: a file is recreated only when it is known to be missing or invalid.
    //
    // An owner that reports such a failure itself, and not at every try, asks for it to go unlogged here.
    enum class OpenFailure { logged, quiet };
    QueueStorage(Path path, std::uint64_t maxDataSize, OpenFailure openFailure = OpenFailure::logged)
        : path_(std::move(path)), maxFileSize_(saturatedAdd(maxDataSize, kPreambleSize)), openFailure_(openFailure) {
        const std::error_code ec = openFile(File::Mode::openExisting);
        if (ec == std::errc::no_such_file_or_directory) {
            createNewFile();
        } else if (ec) {
            if (openFailure_ == OpenFailure::logged) {
                CORVANE_LOG(error, "failed to open file at path=%s", path_.toString().c_str());
            }
            throw FQException(FQError::file_open_failed, "open-failed", ec);
        } else if (!validateExistingFile()) {
            file_.close();
            Filesystem::remove(path_);
            createNewFile();
        }
    }

    // Asks the constructor for a new, empty file in place of what lies at the path.
    struct CreateAnew {};

    // Creates the queue file at `path` anew, empty, also over a file that is still there because it could not be
    // deleted. Throws FQException with FQError::file_open_failed when it cannot be created.
    QueueStorage(Path path, std::uint64_t maxDataSize, CreateAnew)
        : path_(std::move(path)), maxFileSize_(saturatedAdd(maxDataSize, kPreambleSize)) {
        createNewFile();
    }

    const Path& path() const { return path_; }
    const Header& header() const { return header_; }
    std::uint64_t recordCount() const { return header_.recordCount(); }

    // Appends one record. Throws FQError::file_limit_exceeded when it finds no room and the file may not
    // grow, and FQError::file_corrupt when growing, writing or committing fails (with the system's error as
    // the cause). A push that throws leaves the queue as it was.
    void push(const Record& record) {
        const std::string_view bytes = record;
        if (bytes.size() > std::numeric_limits<Length>::max() - sizeof(Length)) {
            throw FQException(FQError::file_limit_exceeded, "max-size-limit-exceeded");
        }
        const auto size = static_cast<std::uint64_t>(bytes.size() + sizeof(Length));
        Header next = header_;
        const std::uint64_t at = next.place(size);
        if (size > next.capacity - at) {
            const std::uint64_t growth = std::max<std::uint64_t>(80, size);
            resize(saturatedAdd(next.capacity, growth));
            next.capacity += growth;
        }
        writeData(bytes, at);
        next.onPush(size);
        writeHeader(next);
    }

    // The first `n` records, oldest first, at most as many as there are; the queue is not changed. Throws
    // FQError::file_corrupt when a record cannot be read or its length does not fit where it lies.
    std::vector<std::string> peek(std::uint64_t n) const {
        Header cursor = header_;
        n = std::min(n, cursor.recordCount());
        std::vector<std::string> records;
        records.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
            const Length length = readLength(cursor);
            records.push_back(readData(length, cursor.readOffset));
            cursor.onPop(length + sizeof(Length));
        }
        return records;
    }

    // A file damaged while it was closed can pass the checks of opening with records that do not end where
    // the header puts the next one, and records pushed there could never be read. This walks the lengths of
    // all records and, when they end elsewhere, moves the write end (of the overflow region, when there is
    // one) to where they end, committed like any change. False, with nothing changed, when a record cannot be
    // read or the commit fails. A file that only this class wrote is left as it is.
    bool alignWriteEnd() {
        Header cursor = header_;
        if (cursor.recordCount() == 0) return true;
        try {
            while (cursor.recordCount() > 0) cursor.onPop(readLength(cursor) + sizeof(Length));
        } catch (const FQException&) {
            return false;
        }
        // After the last record the cursor stands where it ends.
        Header aligned = header_;
        (aligned.hasOverflow() ? aligned.overflowEnd : aligned.writeOffset) = cursor.readOffset;
        if (aligned == header_) return true;
        CORVANE_LOG(warn, "records end at offset=%llu, not where the header says: moving the write end path=%s",
                    static_cast<unsigned long long>(cursor.readOffset), path_.toString().c_str());
        try {
            writeHeader(aligned);
        } catch (const FQException&) {
            return false;
        }
        return true;
    }

    // Removes the first `n` records (at most as many as there are) and commits once. Throws
    // FQError::file_corrupt, and removes nothing, when a length cannot be read or the commit fails.
    void pop(std::uint64_t n) {
        Header cursor = header_;
        n = std::min(n, cursor.recordCount());
        if (n == 0) return;
        for (std::uint64_t i = 0; i < n; ++i) cursor.onPop(readLength(cursor) + sizeof(Length));
        writeHeader(cursor);
    }

    // Commits `header` as the header in force: into the slot not in force, then the slot byte. Which slot is
    // in force is read from the file at the first commit after opening and after a commit that failed, and
    // is otherwise the one the last commit wrote; a failed write leaves the file the only one that knows.
    // Throws FQError::file_corrupt when a step fails; the header in force, in the file and here, is then the
    // previous one. The owner uses it to take back a push.
    void writeHeader(const Header& header) {
        const typename Header::Bytes bytes = header.encode();
        std::error_code ec;
        if (!activeSlot_) {
            unsigned char slot = 0;
            ec = file_.read(8, &slot, 1);
            if (!ec) activeSlot_ = static_cast<unsigned char>(slot & 1);
        }
        if (!ec) {
            const unsigned char next = *activeSlot_ ^ 1;
            ec = file_.write(slotOffset(next), bytes.data(), bytes.size());
            if (!ec) ec = file_.write(8, &next, 1);
            if (!ec) activeSlot_ = next;
        }
        if (ec) {
            activeSlot_.reset();
            CORVANE_LOG(error, "Failed to commit header: error=%s path=%s", ec.message().c_str(),
                        path_.toString().c_str());
            throw FQException(FQError::file_corrupt, "write-failed", ec);
        }
        header_ = header;
    }

private:
    static constexpr const char* kLogModule = "fq";

    static std::uint64_t saturatedAdd(std::uint64_t a, std::uint64_t b) {
        return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
    }

    static std::uint64_t slotOffset(unsigned char slot) { return 16 + Header::kEncodedSize * (slot & 1); }

    std::error_code openFile(File::Mode mode) {
        CORVANE_LOG(trace, "Opening file path=%s", path_.toString().c_str());
        activeSlot_.reset();
        if (auto ec = file_.open(path_, mode)) return ec;
        return file_.size(fileSize_);
    }

    // True for a file with the magic and a header that fits it, which is then in force; false for a file
    // that is invalid. Throws when the file cannot be read.
    bool validateExistingFile() {
        CORVANE_LOG(trace, "Validating existing file path=%s", path_.toString().c_str());
        if (fileSize_ < kPreambleSize) {
            CORVANE_LOG(warn, "Invalid filesize: size=%llu path=%s", static_cast<unsigned long long>(fileSize_),
                        path_.toString().c_str());
            return false;
        }
        std::array<unsigned char, 8> magicBytes{};
        failOpen(file_.read(0, magicBytes.data(), magicBytes.size()));
        std::uint64_t magic = 0;
        for (std::size_t b = 0; b < magicBytes.size(); ++b) magic |= std::uint64_t{magicBytes[b]} << (8 * b);
        if (magic != Magic) {
            CORVANE_LOG(warn, "Invalid magic=%llu path=%s", static_cast<unsigned long long>(magic),
                        path_.toString().c_str());
            return false;
        }
        const Header header = readHeader();
        if (!header.isValidFor(fileSize_ - kPreambleSize)) {
            CORVANE_LOG(warn, "Invalid header: size=%llu path=%s", static_cast<unsigned long long>(fileSize_),
                        path_.toString().c_str());
            return false;
        }
        header_ = header;
        return true;
    }

    void failOpen(const std::error_code& ec) const {
        if (!ec) return;
        if (openFailure_ == OpenFailure::logged) {
            CORVANE_LOG(error, "failed to open file at path=%s", path_.toString().c_str());
        }
        throw FQException(FQError::file_open_failed, "open-failed", ec);
    }

    Header readHeader() const {
        unsigned char slot = 0;
        typename Header::Bytes bytes{};
        failOpen(file_.read(8, &slot, 1));
        failOpen(file_.read(slotOffset(slot), bytes.data(), bytes.size()));
        return Header::decode(bytes);
    }

    // The magic is written last, so a file whose creation was cut short fails validation and is made again.
    // A creation that fails leaves no file behind.
    void createNewFile() {
        try {
            if (auto ec = openFile(File::Mode::createTruncate)) {
                if (openFailure_ == OpenFailure::logged) {
                    CORVANE_LOG(error, "failed to create a new file at path=%s", path_.toString().c_str());
                }
                throw FQException(FQError::file_open_failed, "creation-failed", ec);
            }
            resize(maxFileSize_ > kPreambleSize ? maxFileSize_ - kPreambleSize : 0);
            header_ = Header{};
            writeHeader(Header::empty(fileSize_ - kPreambleSize));
            writeMagic();
        } catch (const FQException& e) {
            file_.close();
            Filesystem::remove(path_);
            if (e.code() == FQError::file_open_failed) throw;
            throw FQException(FQError::file_open_failed, "creation-failed", e.cause());
        }
    }

    void writeMagic() {
        std::array<unsigned char, 8> bytes{};
        for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<unsigned char>(Magic >> (8 * b));
        if (auto ec = file_.write(0, bytes.data(), bytes.size())) {
            throw FQException(FQError::file_corrupt, "write-failed", ec);
        }
    }

    // Sets the data region to `dataSize` bytes, taking their disk space now.
    void resize(std::uint64_t dataSize) {
        const std::uint64_t total = saturatedAdd(dataSize, kPreambleSize);
        if (maxFileSize_ > kPreambleSize && total > maxFileSize_) {
            throw FQException(FQError::file_limit_exceeded, "max-size-limit-exceeded");
        }
        if (total == fileSize_) return;
        CORVANE_LOG(trace, "Resizing file from %llu to %llu", static_cast<unsigned long long>(fileSize_),
                    static_cast<unsigned long long>(total));
        if (auto ec = file_.resize(total)) {
            CORVANE_LOG(error, "Failed to resize file to %llu: error=%s path=%s",
                        static_cast<unsigned long long>(total), ec.message().c_str(), path_.toString().c_str());
            throw FQException(FQError::file_corrupt, "resize-failed", ec);
        }
        fileSize_ = total;
    }

    // The length of the record at the cursor's read offset, checked against the stretch it lies in.
    Length readLength(const Header& cursor) const {
        const std::uint64_t offset = cursor.readOffset;
        const std::uint64_t end = cursor.readRegionEnd();
        std::array<unsigned char, sizeof(Length)> bytes{};
        std::uint64_t length = 0;
        std::error_code ec;
        if (end < offset || end - offset < sizeof(Length)) {
            ec = std::make_error_code(std::errc::illegal_byte_sequence);
        } else {
            ec = file_.read(kPreambleSize + offset, bytes.data(), bytes.size());
            for (std::size_t b = 0; b < bytes.size(); ++b) length |= std::uint64_t{bytes[b]} << (8 * b);
            if (!ec && length > end - offset - sizeof(Length))
                ec = std::make_error_code(std::errc::illegal_byte_sequence);
        }
        if (ec) {
            CORVANE_LOG(error, "Failed to read data of len=%llu at offset=%llu",
                        static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset));
            throw FQException(FQError::file_corrupt, "read-failed", ec);
        }
        return static_cast<Length>(length);
    }

    std::string readData(Length length, std::uint64_t offset) const {
        std::string data(length, '\0');
        if (auto ec = file_.read(kPreambleSize + offset + sizeof(Length), data.data(), data.size())) {
            CORVANE_LOG(error, "Failed to read data of len=%llu at offset=%llu",
                        static_cast<unsigned long long>(length), static_cast<unsigned long long>(offset));
            throw FQException(FQError::file_corrupt, "read-failed", ec);
        }
        return data;
    }

    // Length and payload in one write, into space that the header in force counts as free.
    void writeData(std::string_view bytes, std::uint64_t offset) {
        std::string framed(sizeof(Length) + bytes.size(), '\0');
        for (std::size_t b = 0; b < sizeof(Length); ++b) {
            framed[b] = static_cast<char>(static_cast<std::uint64_t>(bytes.size()) >> (8 * b));
        }
        framed.replace(sizeof(Length), bytes.size(), bytes);
        if (auto ec = file_.write(kPreambleSize + offset, framed.data(), framed.size())) {
            CORVANE_LOG(error, "Failed to write data of len=%llu at offset=%llu",
                        static_cast<unsigned long long>(bytes.size()), static_cast<unsigned long long>(offset));
            throw FQException(FQError::file_corrupt, "write-failed", ec);
        }
    }

    Path path_;
    File file_;
    std::uint64_t maxFileSize_;
    OpenFailure openFailure_ = OpenFailure::logged;
    std::uint64_t fileSize_ = 0;
    Header header_{};
    // The slot byte in force when known; see writeHeader.
    std::optional<unsigned char> activeSlot_;
};

}  // namespace corvane
