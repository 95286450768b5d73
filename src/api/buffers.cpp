#include "api/buffers.h"

#include <cstring>
#include <memory>

#include "api/arguments.h"
#include "core/logging/log.h"

namespace corvane {
namespace {
constexpr const char* kLogModule = "api";
}

char* corvane_allocateString(const std::string& text) {
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    CORVANE_SLOG(trace, "allocated buffer: " << pointerText(buffer.get()));
    // From here the host owns it.
    return buffer.release();
}

void releaseString(void* buffer) noexcept {
    std::unique_ptr<char[]>(static_cast<char*>(buffer)).reset();
}

}  // namespace corvane
