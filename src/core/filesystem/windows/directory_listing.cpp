#include "core/filesystem/directory_listing.h"

#include <windows.h>

#include <cstddef>
#include <vector>

#include "core/filesystem/text_conversion.h"

namespace corvane::platform {

namespace {

std::error_code lastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace

// The folder is opened sharing everything and read through its handle: the platform's name search opens
// it without sharing deletion and so fails on a folder that a lock holds.
struct DirectoryListing::Search {
    HANDLE folder = INVALID_HANDLE_VALUE;
    std::vector<std::byte> buffer = std::vector<std::byte>(64 * 1024);
    std::size_t offset = 0;  // of the next entry in buffer
    bool filled = false;     // buffer holds entries not yet handed out
    bool restart = true;     // the next read starts at the first entry

    // Reads the next batch of entries; false at the end (error left clear) or on a failure.
    bool read(std::error_code& error) {
        const auto kind = restart ? FileFullDirectoryRestartInfo : FileFullDirectoryInfo;
        restart = false;
        if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            if (::GetLastError() != ERROR_NO_MORE_FILES) error = lastError();
            return false;
        }
        offset = 0;
        filled = true;
        return true;
    }
};

DirectoryListing::DirectoryListing(const Path& dir) : search_(std::make_unique<Search>()) {
    search_->folder =
        ::CreateFileW(dir.native().c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (search_->folder == INVALID_HANDLE_VALUE) {
        error_ = lastError();
        return;
    }
    // The first read tells a folder from a file, so that a listing that cannot start fails here.
    search_->read(error_);
}

DirectoryListing::~DirectoryListing() {
    if (search_->folder != INVALID_HANDLE_VALUE) ::CloseHandle(search_->folder);
}

bool DirectoryListing::next(std::string& name) {
    if (search_->folder == INVALID_HANDLE_VALUE || error_) return false;
    if (!search_->filled && !search_->read(error_)) return false;
    const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(search_->buffer.data() + search_->offset);
    name = toUtf8(std::wstring(entry->FileName, entry->FileNameLength / sizeof(WCHAR)));
    if (entry->NextEntryOffset == 0) {
        search_->filled = false;
    } else {
        search_->offset += entry->NextEntryOffset;
    }
    return true;
}

}  // namespace corvane::platform
