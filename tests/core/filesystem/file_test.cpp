#include "core/filesystem/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_home.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace corvane {
namespace {

std::string contentOf(const Path& path) {
    std::ifstream in(path.native(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes that the file system has set aside for the file, as opposed to its size.
std::uint64_t allocatedBytes(const Path& path) {
#ifdef _WIN32
    HANDLE handle = CreateFileW(path.native().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    FILE_STANDARD_INFO info{};
    const BOOL ok = GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info);
    CloseHandle(handle);
    return ok ? static_cast<std::uint64_t>(info.AllocationSize.QuadPart) : 0;
#else
    struct stat status {};
    return stat(path.native().c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_blocks) * 512 : 0;
#endif
}

class FileTest : public ::testing::Test {
protected:
    void TearDown() override { setFileFaultInjector({}); }

    test::TempDir tmp;
    Path path{tmp.path() / "data"};
};

TEST_F(FileTest, OpeningWhatIsMissingSaysSo) {
    File file;
    EXPECT_EQ(file.open(path, File::Mode::openExisting), std::errc::no_such_file_or_directory);
    EXPECT_EQ(file.open(Path(tmp.path() / "no" / "such"), File::Mode::createTruncate),
              std::errc::no_such_file_or_directory);
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(std::filesystem::exists(path.native()));
}

// What is no regular file fails the open for reading at once: a pipe would wait for a writer, a device has no end.
TEST_F(FileTest, ReadsRegularFilesAlone) {
    std::filesystem::create_directories(tmp.path() / "folder");
    std::vector<Path> others{Path(tmp.path() / "folder")};
#ifdef _WIN32
    // Each of these opens, so that only the check of what was opened refuses it: a device, and a named pipe that
    // a server waits on.
    others.emplace_back("NUL");
    const std::wstring pipe = L"\\\\.\\pipe\\corvane-file-test-" + std::to_wstring(::GetCurrentProcessId());
    const HANDLE server = ::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    others.emplace_back(std::filesystem::path(pipe));
#else
    ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), S_IRUSR | S_IWUSR), 0);
    others.emplace_back(tmp.path() / "pipe");
    others.emplace_back("/dev/null");
#endif
    File file;
    for (const auto& other : others) {
        EXPECT_TRUE(file.open(other, File::Mode::readExisting)) << other.toString();
        EXPECT_FALSE(file.isOpen()) << other.toString();
    }
#ifdef _WIN32
    ::CloseHandle(server);
#endif
    std::ofstream(path.native()) << "text";
    ASSERT_FALSE(file.open(path, File::Mode::readExisting));
    std::string text(4, '\0');
    EXPECT_FALSE(file.read(0, text.data(), text.size()));
    EXPECT_EQ(text, "text");
}

TEST_F(FileTest, ReadsAndWritesAtOffsets) {
    File file;
    ASSERT_FALSE(file.open(path, File::Mode::createTruncate));
    ASSERT_FALSE(file.write(0, "abcdef", 6));
    ASSERT_FALSE(file.write(2, "XY", 2));
    ASSERT_FALSE(file.write(10, "end", 3));  // past the end: the gap reads as zeros

    std::uint64_t size = 0;
    ASSERT_FALSE(file.size(size));
    EXPECT_EQ(size, 13u);
    char middle[4] = {};
    ASSERT_FALSE(file.read(1, middle, 4));
    EXPECT_EQ(std::string(middle, 4), "bXYe");
    EXPECT_EQ(file.read(11, middle, 4), std::errc::io_error);  // the file ends first
    file.close();
    EXPECT_EQ(contentOf(path), std::string("abXYef\0\0\0\0end", 13));

    ASSERT_FALSE(file.open(path, File::Mode::openExisting));
    EXPECT_EQ(contentOf(path).size(), 13u);
    ASSERT_FALSE(file.open(path, File::Mode::createTruncate));
    EXPECT_EQ(contentOf(path), "");
}

#ifndef _WIN32
TEST_F(FileTest, CreatesFilesForTheUserAlone) {
    File file;
    ASSERT_FALSE(file.open(path, File::Mode::createTruncate));
    EXPECT_EQ(std::filesystem::status(path.native()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

TEST_F(FileTest, ResizeTakesTheDiskSpaceOfAnExtension) {
    constexpr std::uint64_t kSize = 1 << 20;
    File file;
    ASSERT_FALSE(file.open(path, File::Mode::createTruncate));
    ASSERT_FALSE(file.write(0, "head", 4));
    ASSERT_FALSE(file.resize(kSize));
    std::uint64_t size = 0;
    ASSERT_FALSE(file.size(size));
    EXPECT_EQ(size, kSize);
    EXPECT_GE(allocatedBytes(path), kSize);
    char tail[8] = {1};
    ASSERT_FALSE(file.read(kSize - 8, tail, 8));
    EXPECT_EQ(std::string(tail, 8), std::string(8, '\0'));

    ASSERT_FALSE(file.resize(2));
    ASSERT_FALSE(file.size(size));
    EXPECT_EQ(size, 2u);
    file.close();
    EXPECT_EQ(contentOf(path), "he");
}

TEST_F(FileTest, AnInjectedFaultFailsOnlyTheOperationsItChooses) {
    File file;
    ASSERT_FALSE(file.open(path, File::Mode::createTruncate));
    setFileFaultInjector([&](FileOperation operation, const Path& at, std::uint64_t offset) -> std::error_code {
        if (at == path && operation == FileOperation::write && offset >= 4) {
            return std::make_error_code(std::errc::no_space_on_device);
        }
        if (operation == FileOperation::resize) return std::make_error_code(std::errc::no_space_on_device);
        return {};
    });
    EXPECT_FALSE(file.write(0, "ok", 2));
    EXPECT_EQ(file.write(4, "no", 2), std::errc::no_space_on_device);
    EXPECT_EQ(file.resize(100), std::errc::no_space_on_device);
    std::uint64_t size = 0;
    ASSERT_FALSE(file.size(size));
    EXPECT_EQ(size, 2u);

    setFileFaultInjector({});
    EXPECT_FALSE(file.write(4, "ok", 2));
}

}  // namespace
}  // namespace corvane
