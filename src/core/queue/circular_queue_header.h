#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace corvane {

// The header of a queue file and its arithmetic. The data region is a ring from 0 to `ringEnd`; a record
// that finds no room in the ring while the file may grow goes to an overflow region after it, from
// `ringEnd` to `overflowEnd`, and every later record follows it there until the ring is read empty and
// the overflow region becomes the ring. Reading order: `recordsBeforeWrap` records from `readOffset`,
// then the rest of the ring from offset 0, then the overflow records from `ringEnd`.
template <std::unsigned_integral Offset>
struct CircularQueueHeader {
    static constexpr std::size_t kFieldCount = 8;
    static constexpr std::size_t kEncodedSize = kFieldCount * sizeof(Offset);
    using Bytes = std::array<unsigned char, kEncodedSize>;

    // The fields in their stored order.
    Offset recordsBeforeWrap = 0;
    Offset ringCount = 0;
    Offset overflowCount = 0;
    Offset readOffset = 0;
    Offset writeOffset = 0;
    Offset ringEnd = 0;
    Offset overflowEnd = 0;
    Offset capacity = 0;

    bool operator==(const CircularQueueHeader&) const = default;

    static CircularQueueHeader empty(Offset capacity) { return {0, 0, 0, 0, 0, capacity, capacity, capacity}; }

    Offset recordCount() const { return ringCount + overflowCount; }
    bool hasOverflow() const { return ringEnd < capacity; }

    // Where a record of `size` bytes goes; the header is prepared for it (the writer may wrap to offset 0).
    // An empty ring starts again at offset 0 when only so does the record fit. When the answer plus `size`
    // passes `capacity`, the data region must grow before the record is written; then `onPush`.
    Offset place(Offset size) {
        if (!hasOverflow()) {
            if (ringCount == 0) {
                if (size <= ringEnd - writeOffset) return writeOffset;
                if (size <= ringEnd) return writeOffset = 0;
            } else if (writeOffset != readOffset) {
                if (writeOffset > readOffset) {
                    if (size <= ringEnd - writeOffset) return writeOffset;
                    writeOffset = 0;
                }
                if (size <= readOffset - writeOffset) return writeOffset;
            }
        }
        return overflowEnd;
    }

    // Accounts for a record of `size` bytes written where `place` said.
    void onPush(Offset size) {
        if (ringCount == 0) {
            if (hasOverflow()) {
                takeOverOverflow();
            } else {
                readOffset = writeOffset;
            }
        }
        if (hasOverflow()) {
            overflowCount += 1;
            overflowEnd += size;
            return;
        }
        if (writeOffset >= readOffset) recordsBeforeWrap += 1;
        ringCount += 1;
        writeOffset += size;
    }

    // Accounts for the removal of the oldest record, of `size` bytes.
    void onPop(Offset size) {
        if (recordsBeforeWrap > 0) recordsBeforeWrap -= 1;
        if (ringCount > 0) ringCount -= 1;
        if (recordsBeforeWrap == 0 && ringCount > 0) {
            readOffset = 0;
            recordsBeforeWrap = ringCount;
            return;
        }
        readOffset += size;
        if (ringCount == 0 && hasOverflow()) takeOverOverflow();
    }

    // The end of the stretch that holds the oldest record: a record read at `readOffset` must end there.
    Offset readRegionEnd() const {
        const bool backToBackToWriter = !hasOverflow() && recordsBeforeWrap == ringCount && writeOffset >= readOffset;
        return backToBackToWriter ? writeOffset : ringEnd;
    }

    // Whether the header can describe a data region of `dataSize` bytes: its bounds agree with each other
    // and with the region, and every record it counts has room for at least its length.
    bool isValidFor(std::uint64_t dataSize) const {
        constexpr Offset kLength = 4;
        if (capacity > dataSize || ringEnd > overflowEnd || overflowEnd > capacity) return false;
        if (recordsBeforeWrap > ringCount || readOffset > ringEnd || writeOffset > ringEnd) return false;
        if (!hasOverflow() && (overflowCount != 0 || overflowEnd != capacity)) return false;
        if (hasOverflow() && ringCount == 0) return false;
        if (ringCount > 0 && recordsBeforeWrap == 0) return false;
        if (overflowCount > (overflowEnd - ringEnd) / kLength) return false;
        if (recordsBeforeWrap == ringCount) return ringCount <= (readRegionEnd() - readOffset) / kLength;
        return writeOffset <= readOffset && recordsBeforeWrap <= (ringEnd - readOffset) / kLength &&
               ringCount - recordsBeforeWrap <= writeOffset / kLength;
    }

    // Little-endian, fields in order.
    Bytes encode() const {
        Bytes bytes{};
        const std::array<Offset, kFieldCount> fields = {recordsBeforeWrap, ringCount, overflowCount, readOffset,
                                                        writeOffset,       ringEnd,   overflowEnd,   capacity};
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            for (std::size_t b = 0; b < sizeof(Offset); ++b) {
                bytes[f * sizeof(Offset) + b] = static_cast<unsigned char>(fields[f] >> (8 * b));
            }
        }
        return bytes;
    }

    static CircularQueueHeader decode(const Bytes& bytes) {
        std::array<Offset, kFieldCount> fields{};
        for (std::size_t f = 0; f < kFieldCount; ++f) {
            for (std::size_t b = 0; b < sizeof(Offset); ++b) {
                fields[f] |= static_cast<Offset>(bytes[f * sizeof(Offset) + b]) << (8 * b);
            }
        }
        return {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]};
    }

private:
    // An emptied ring becomes the overflow region: the ring then spans the whole data region.
    void takeOverOverflow() {
        recordsBeforeWrap = ringCount = overflowCount;
        writeOffset = overflowEnd;
        overflowCount = 0;
        readOffset = ringEnd;
        ringEnd = overflowEnd = capacity;
    }
};

}  // namespace corvane
