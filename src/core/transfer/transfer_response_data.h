#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace corvane::transfer {

// The response body as the host reports it, in chunks that may come out of order, released in position order.
// Not locked: its owner guards it.
class TransferResponseData {
public:
    // Keeps the chunk at its position; a position already held keeps its first chunk and the new one is dropped
    // with an error line.
    void push(std::uint64_t position, std::string chunk);
    // The chunk that starts at the next position to release, or an empty text when it has not arrived.
    std::string pop();
    // Every chunk that can be released now, joined.
    std::string readAll();

    // The body position of the next byte to release.
    std::uint64_t nextPosition() const noexcept { return nextPosition_; }

private:
    std::uint64_t nextPosition_ = 0;
    std::map<std::uint64_t, std::string> chunks_;
};

}  // namespace corvane::transfer
