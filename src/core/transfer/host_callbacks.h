#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace corvane::transfer {

// The host's HTTP callbacks, plain C functions. A session handle of 0 means the host could not open one; the int
// results are values of the corvane_http_error category, 0 meaning accepted.
using NewSessionCallback = std::uint64_t (*)();
using DeleteSessionCallback = void (*)(std::uint64_t session);
using SendRequestCallback = int (*)(std::uint64_t session, std::uint32_t verb, const char* url, std::uint32_t mode,
                                    void* context, std::uint32_t* requestId);
using CancelRequestCallback = int (*)(std::uint64_t session, std::uint32_t requestId);

// The verbs of the send-request callback.
inline constexpr std::uint32_t kVerbPost = 1;
inline constexpr std::uint32_t kVerbGet = 2;

// The last argument but two of every send-request call; what it selects is the host's business.
inline constexpr std::uint32_t kSendMode = 2;

// The buffer of the request-header pull: one slot per header, the name at the start of the slot and the value
// behind it, each NUL-terminated.
inline constexpr std::size_t kHeaderNameSize = 1024;
inline constexpr std::size_t kHeaderValueSize = 8192;
inline constexpr std::size_t kHeaderValueOffset = kHeaderNameSize;
inline constexpr std::size_t kHeaderSlotSize = kHeaderNameSize + kHeaderValueSize;

// The process-wide callback slots, empty at load. The host fills and clears them at any time; every use reads
// its slot afresh, so a change applies from the next use on.
struct HostCallbacks {
    std::atomic<NewSessionCallback> newSession{nullptr};
    std::atomic<DeleteSessionCallback> deleteSession{nullptr};
    std::atomic<SendRequestCallback> sendRequest{nullptr};
    std::atomic<CancelRequestCallback> cancelRequest{nullptr};
};

HostCallbacks& hostCallbacks() noexcept;

}  // namespace corvane::transfer
