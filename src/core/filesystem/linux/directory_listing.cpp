#include "core/filesystem/directory_listing.h"

#include <dirent.h>
#include <cerrno>

namespace corvane::platform {

struct DirectoryListing::Search {
    DIR* stream = nullptr;
};

DirectoryListing::DirectoryListing(const Path& dir) : search_(std::make_unique<Search>()) {
    search_->stream = ::opendir(dir.native().c_str());
    if (search_->stream == nullptr) error_.assign(errno, std::system_category());
}

DirectoryListing::~DirectoryListing() {
    if (search_->stream != nullptr) ::closedir(search_->stream);
}

bool DirectoryListing::next(std::string& name) {
    if (search_->stream == nullptr) return false;
    errno = 0;
    const dirent* entry = ::readdir(search_->stream);
    if (entry == nullptr) {
        if (errno != 0) error_.assign(errno, std::system_category());
        return false;
    }
    name = entry->d_name;
    return true;
}

}  // namespace corvane::platform
