#pragma once

// Child programs of the system tests: started with arguments and extra environment variables, their standard
// output read line by line, killed without warning (SIGKILL, TerminateProcess), and waited for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::test {

// The program `name` in the folder of the running test program (with ".exe" on Windows).
std::filesystem::path programBeside(const std::string& name);

// Variables set in a child's environment over those of the test process.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

// The platform's handles of a child.
struct NativeProcess;

class ChildProcess {
public:
    // Starts `program` with `arguments`; its standard error and input are the test's. Throws std::system_error
    // when it cannot be started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const EnvironmentChanges& environment = {});
    // Kills the child if it still runs, and waits for it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next complete line of the child's output, without its end; nothing once the output has ended, or
    // when no line came before the deadline. A line cut short by the child's end is never handed out.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // The complete lines that readLine has not handed out, once the output has ended (soon after the child has)
    // or at the deadline.
    std::vector<std::string> remainingLines(std::chrono::milliseconds deadline = std::chrono::seconds(10));

    // Ends the child at once, wherever it is. Returns at once.
    void kill();
    // The child's exit code, or nothing when it still runs at the deadline. A signal's end reads as the negative
    // signal number, and a kill as -9 on both platforms.
    std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    void readOutput();

    std::unique_ptr<NativeProcess> native_;
    std::optional<int> exitCode_;

    std::condition_variable changed_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::size_t nextLine_ = 0;
    bool outputEnded_ = false;

    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace corvane::test
