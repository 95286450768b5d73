#include "core/queue/fq_error.h"

#include <array>
#include <string_view>

namespace corvane {

namespace {

constexpr std::array<std::string_view, 4> kNames = {"none", "file_open_failed", "file_limit_exceeded", "file_corrupt"};

// Holds the category from constant initialisation on and never destroys it, so codes made while the
// process exits stay valid.
union ImmortalCategory {
    constexpr ImmortalCategory() : category() {}
    ~ImmortalCategory() {}
    FQErrorCategoryImpl category;
};

constinit ImmortalCategory instance;

}  // namespace

const char* FQErrorCategoryImpl::name() const noexcept {
    return "fq_error";
}

std::string FQErrorCategoryImpl::message(int value) const {
    if (value >= 0 && static_cast<std::size_t>(value) < kNames.size()) {
        return std::string(kNames[static_cast<std::size_t>(value)]);
    }
    return "Unrecognized error code: " + std::to_string(value);
}

const std::error_category& fqErrorCategory() noexcept {
    return instance.category;
}

std::error_code make_error_code(FQError value) noexcept {
    return {static_cast<int>(value), fqErrorCategory()};
}

}  // namespace corvane
