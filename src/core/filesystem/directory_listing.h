#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "core/filesystem/path.h"

namespace corvane::platform {

// One pass over the entries of a folder, in the order the platform gives them ("." and ".." may be among
// them). It also lists a folder that a lock holds. Closed on destruction.
class DirectoryListing {
public:
    // error() tells whether the listing could start.
    explicit DirectoryListing(const Path& dir);
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // The next entry's name as UTF-8. False at the end, and on a failure, which error() then tells.
    bool next(std::string& name);
    std::error_code error() const { return error_; }

private:
    struct Search;
    std::unique_ptr<Search> search_;
    std::error_code error_;
};

}  // namespace corvane::platform
