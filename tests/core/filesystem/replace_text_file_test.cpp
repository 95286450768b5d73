#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/filesystem/filesystem.h"
#include "core/filesystem/replace_file.h"
#include "support/temp_home.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace corvane {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> namesIn(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : stdfs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string textOf(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    std::erase(text, '\r');
    return text;
}

class ReplaceTextFile : public ::testing::Test {
protected:
    // A staging file that a killed writer left, `age` ago.
    void leave(const std::string& name, std::chrono::hours age) {
        std::ofstream(dir.path() / name) << "cut sho";
        stdfs::last_write_time(dir.path() / name, stdfs::file_time_type::clock::now() - age);
    }

    test::TempDir dir;
    stdfs::path target = dir.path() / "lumo.csv";
};

// A process that restarts in a container has the same number each time, so its earlier runs left staging files
// under the names it would try first.
TEST_F(ReplaceTextFile, NoNumberOfLeftoversMakesAWriteFail) {
    const std::string own = "lumo.csv." + std::to_string(platform::processId());
    for (int count = 0; count < 64; ++count) leave(own + "-" + std::to_string(count) + ".tmp", std::chrono::hours(0));
    ASSERT_TRUE(Filesystem::replaceTextFile(Path(target), "a\nb\n"));
    EXPECT_EQ(textOf(target), "a\nb\n");
}

// A process of the platform's own, other than this one, that runs until the object goes or has ended already.
class OtherProcess {
public:
    explicit OtherProcess(bool running) {
#ifdef _WIN32
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
        if (::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &process_)) {
            ::CloseHandle(process_.hThread);
            if (!running) stop();
        }
#else
        pid_ = ::fork();
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
        if (!running) stop();
#endif
    }
    ~OtherProcess() {
        stop();
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    std::string pid() const {
#ifdef _WIN32
        return std::to_string(process_.dwProcessId);
#else
        return std::to_string(pid_);
#endif
    }

private:
    void stop() {
#ifdef _WIN32
        if (process_.hProcess == nullptr) return;
        ::TerminateProcess(process_.hProcess, 0);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        ::CloseHandle(process_.hProcess);
        process_.hProcess = nullptr;
#else
        if (stopped_ || pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        stopped_ = true;
#endif
    }

#ifdef _WIN32
    PROCESS_INFORMATION process_{};
#else
    pid_t pid_ = -1;
    bool stopped_ = false;
#endif
};

// A staging file goes with the next write when the process that wrote it has ended, whatever its time says, and
// stays while that process runs, however old its time: a clock set back, or a tree copied with its times, makes a
// live writer's file look old. This process's own number is on no write of its own in progress, so such files
// are an earlier process's that had the same number. Files that are no staging files of this name stay.
TEST_F(ReplaceTextFile, AWriteRemovesTheStagingFilesOfWritersThatHaveEnded) {
    const OtherProcess live(true);
    const OtherProcess ended(false);
    const std::string own = std::to_string(platform::processId());
    leave("lumo.csv." + live.pid() + "-0.tmp", std::chrono::hours(24 * 30));
    leave("lumo.csv." + ended.pid() + "-0.tmp", std::chrono::hours(0));
    leave("lumo.csv." + ended.pid() + "-1.tmp", std::chrono::hours(25));
    leave("lumo.csv." + own + "-0.tmp", std::chrono::hours(0));
    leave("other.csv." + ended.pid() + "-0.tmp", std::chrono::hours(25));
    leave("lumo.csv.old", std::chrono::hours(25));
    leave("lumo.csv.x-0.tmp", std::chrono::hours(25));
    ASSERT_TRUE(Filesystem::replaceTextFile(Path(target), "text"));
    std::vector<std::string> kept{"lumo.csv", "lumo.csv." + live.pid() + "-0.tmp", "lumo.csv.old", "lumo.csv.x-0.tmp",
                                  "other.csv." + ended.pid() + "-0.tmp"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(namesIn(dir.path()), kept);
}

// Writers on threads of one process carry one number; each knows the others' staging files as live ones.
TEST_F(ReplaceTextFile, WritersOnManyThreadsOfOneProcessKeepEachOthersStagingFiles) {
    constexpr int kThreads = 8;
    std::atomic<int> failed{0};
    {
        std::vector<std::jthread> writers;
        for (int thread = 0; thread < kThreads; ++thread) {
            writers.emplace_back([&, thread] {
                for (int write = 0; write < 50; ++write) {
                    if (!Filesystem::replaceTextFile(Path(target), std::to_string(thread))) ++failed;
                }
            });
        }
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"lumo.csv"});
}

}  // namespace
}  // namespace corvane
