/*
 * Starts a child program with its standard output on a pipe and turns that output into lines a
 * test can wait for. Each platform branch supplies the same startNative, readNative, killNative
 * and waitNative, and the ChildProcess methods at the end are built on these alone. A reader
 * thread loops in readOutput, moves complete lines into lines_ under mutex_ and signals changed_,
 * on which readLine and remainingLines wait. The exit code is collected once and kept in
 * exitCode_, which from then on keeps kill and wait away from the native process.
 */
#include "child_process.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <cwchar>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace corvane::test {
namespace {

// How often a wait looks again, and how long a read waits for output before it looks at `stopping`.
constexpr std::chrono::milliseconds kPollStep{5};
constexpr std::chrono::milliseconds kReadPoll{50};

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The platform's calls: start, read some output, kill, wait.
// ---------------------------------------------------------------------------------------------------------------
#ifdef _WIN32

namespace {

std::wstring wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    // Without an output buffer the call only returns the number of wide characters needed.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// One argument as the child's command-line parser splits it again.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    // An empty argument needs its quotes, or it would vanish from the line. Backslashes alone need
    // none: they are special only in front of a quote.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Doubled for the backslashes themselves, plus one that escapes the quote: one
            // backslash before a quote becomes three.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// Builds the block that CreateProcessW takes: NAME=value entries, each ended by a null character,
// with one more null after the last.
std::wstring environmentBlock(const EnvironmentChanges& changes) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
            entries.emplace_back(entry);
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : changes) {
        const std::wstring key = wide(name) + L'=';
        // Windows variable names ignore case, so a change to Path also replaces PATH. The key
        // includes the '=', which keeps PATHEXT from matching PATH.
        std::erase_if(entries, [&](const std::wstring& entry) {
            return entry.size() >= key.size() && ::_wcsnicmp(entry.c_str(), key.c_str(), key.size()) == 0;
        });
        entries.push_back(key + wide(value));
    }
    std::wstring result;
    for (const auto& entry : entries) result += entry + L'\0';
    return result + L'\0';
}

// Children are started one at a time, so that each inherits its own pipe's write end and no other.
std::mutex spawnMutex;

}  // namespace

// Owns both handles, so a startNative that throws halfway still closes what it opened. Closing the
// process handle does not end the child; ~ChildProcess does that first.
struct NativeProcess {
    HANDLE process = nullptr;
    HANDLE output = nullptr;

    ~NativeProcess() {
        if (output != nullptr) ::CloseHandle(output);
        if (process != nullptr) ::CloseHandle(process);
    }
};

std::filesystem::path programBeside(const std::string& name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path that does not fit is cut and reported with the full buffer size, so only a
        // smaller length means it is complete. Otherwise the buffer doubles and the call is made
        // again.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path() / (name + ".exe");
}

namespace {

std::unique_ptr<NativeProcess> startNative(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           const EnvironmentChanges& environment) {
    auto native = std::make_unique<NativeProcess>();
    std::wstring line;
    appendQuoted(line, program.wstring());
    for (const auto& argument : arguments) {
        line += L' ';
        appendQuoted(line, wide(argument));
    }
    std::wstring block = environmentBlock(environment);

    const std::lock_guard lock(spawnMutex);
    // Both pipe ends are created inheritable; the read end loses that again below, so the child
    // receives only the write end.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&native->output, &writeEnd, &inheritable, 0)) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreatePipe");
    }
    ::SetHandleInformation(native->output, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable data(). Handle inheritance
    // must be on for the child to get its standard handles.
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &info);
    // Saved before CloseHandle can overwrite it. This process then gives up its write end whether
    // or not the start succeeded: while it held one, the pipe would never report its end.
    const DWORD error = ::GetLastError();
    ::CloseHandle(writeEnd);
    if (!started) throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcessW");
    ::CloseHandle(info.hThread);
    native->process = info.hProcess;
    return native;
}

// Some bytes of output; 0 once the output has ended. Polls, so that `stopping` is seen.
std::size_t readNative(NativeProcess& native, char* buffer, std::size_t size, const std::atomic<bool>& stopping) {
    while (!stopping) {
        DWORD available = 0;
        // ReadFile would block on an empty pipe and never see `stopping`, so the pipe is peeked
        // first. The peek fails once the write ends are closed and the data is used up, which is
        // the normal end of output.
        if (!::PeekNamedPipe(native.output, nullptr, 0, nullptr, &available, nullptr)) return 0;
        if (available == 0) {
            std::this_thread::sleep_for(kPollStep);
            continue;
        }
        DWORD read = 0;
        if (!::ReadFile(native.output, buffer, std::min<DWORD>(available, static_cast<DWORD>(size)), &read, nullptr)) {
            return 0;
        }
        return read;
    }
    return 0;
}

// The exit code that the test reads for a killed child, as on Linux after SIGKILL.
constexpr int kKilled = -9;

void killNative(NativeProcess& native) {
    ::TerminateProcess(native.process, static_cast<UINT>(kKilled));
}

std::optional<int> waitNative(NativeProcess& native, std::chrono::milliseconds deadline) {
    if (::WaitForSingleObject(native.process, static_cast<DWORD>(deadline.count())) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    ::GetExitCodeProcess(native.process, &code);
    // The kill code -9 travels as the unsigned 4294967287, and this cast turns it back into -9.
    return static_cast<int>(code);
}

}  // namespace

#else

struct NativeProcess {
    pid_t pid = -1;
    int output = -1;

    // Closes the pipe only. The child has to be reaped through waitNative, or it stays a zombie.
    ~NativeProcess() {
        if (output >= 0) ::close(output);
    }
};

std::filesystem::path programBeside(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

namespace {

std::unique_ptr<NativeProcess> startNative(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments,
                                           const EnvironmentChanges& environment) {
    auto native = std::make_unique<NativeProcess>();
    // The program's path is both argv[0] and the file that posix_spawn opens, so PATH is not
    // searched.
    std::vector<std::string> argumentTexts{program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // Compares the name together with its '=': a change to HOME tests the first five
        // characters against HOME= and leaves HOMEPAGE alone.
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& change) {
            return variable.compare(0, change.first.size() + 1, change.first + '=') == 0;
        });
        if (!replaced) variables.push_back(variable);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + '=' + value);
    // The lists point into the strings, so argumentTexts and variables must stay unchanged until
    // posix_spawn has returned. The null pointer ends each list.
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (auto& text : texts) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(argumentTexts);
    std::vector<char*> envp = pointers(variables);

    // Both ends close on exec; the child's standard output is a copy, which does not.
    int ends[2];
    // The flag is set by the call that creates the pipe, so a child started on another thread at
    // that moment cannot keep a copy of the write end. No lock is needed here.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    native->output = ends[0];
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // posix_spawn returns its error number instead of setting errno, so the cleanup calls that
    // follow cannot disturb it.
    const int error = ::posix_spawn(&native->pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn " + program.string());
    return native;
}

std::size_t readNative(NativeProcess& native, char* buffer, std::size_t size, const std::atomic<bool>& stopping) {
    while (!stopping) {
        pollfd ready{native.output, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(kReadPoll.count()));
        if (polled < 0 && errno != EINTR) return 0;
        // A timeout or an interrupting signal leads back to the check of `stopping`.
        if (polled <= 0) continue;
        // A closed pipe also wakes poll; read then returns 0, which the caller takes as the end of
        // output.
        const ssize_t read = ::read(native.output, buffer, size);
        if (read < 0 && errno == EINTR) continue;
        return read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    return 0;
}

void killNative(NativeProcess& native) {
    ::kill(native.pid, SIGKILL);
}

// waitpid has no timeout, so it is polled with WNOHANG. The deadline is checked after the call, so
// even a deadline of 0 looks once.
std::optional<int> waitNative(NativeProcess& native, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(native.pid, &status, WNOHANG);
        if (reaped == native.pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A child ended by SIGKILL, signal 9, gives -9.
            if (WIFSIGNALED(status)) return -WTERMSIG(status);
            return -1;
        }
        if (reaped < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= end) return {};
        std::this_thread::sleep_for(kPollStep);
    }
}

}  // namespace

#endif

// ---------------------------------------------------------------------------------------------------------------
// What the test sees of a child.
// ---------------------------------------------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const EnvironmentChanges& environment)
    : native_(startNative(program, arguments, environment)), reader_([this] { readOutput(); }) {}

ChildProcess::~ChildProcess() {
    // Without an exit code the child may still run or be unreaped, so it is killed and waited for.
    if (!exitCode_) {
        kill();
        wait(std::chrono::minutes(1));
    }
    // The output can outlive the child when a process it started still holds the pipe, so the
    // reader is told to stop rather than left to wait for the end. It must be joined before the
    // members it uses are destroyed.
    stopping_ = true;
    reader_.join();
}

// Runs on reader_, which is declared last so that the mutex, the lines and the flags exist before
// the thread starts.
void ChildProcess::readOutput() {
    std::string pending;
    char buffer[4096];
    while (const std::size_t read = readNative(*native_, buffer, sizeof buffer, stopping_)) {
        pending.append(buffer, read);
        std::vector<std::string> complete;
        // A read may end anywhere in a line, so the rest stays in pending for the next one:
        // "a\nb\r\nc" yields "a" and "b" and keeps "c".
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            complete.push_back(std::move(line));
        }
        if (complete.empty()) continue;
        const std::lock_guard lock(mutex_);
        lines_.insert(lines_.end(), std::make_move_iterator(complete.begin()), std::make_move_iterator(complete.end()));
        changed_.notify_all();
    }
    // Reached at the end of output, on a read error or when stopping. The flag releases waiting
    // readers, which would otherwise sit out their deadline.
    const std::lock_guard lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [this] { return nextLine_ < lines_.size() || outputEnded_; })) return {};
    // Lines that arrived before the end are still handed out; only when they are used up does the
    // ended output give nothing.
    if (nextLine_ == lines_.size()) return {};
    return lines_[nextLine_++];
}

std::vector<std::string> ChildProcess::remainingLines(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    // The result is ignored on purpose: at the deadline, the lines received so far are returned.
    changed_.wait_for(lock, deadline, [this] { return outputEnded_; });
    std::vector<std::string> rest(lines_.begin() + static_cast<std::ptrdiff_t>(nextLine_), lines_.end());
    // Marks these lines as handed out, so a later call to either method does not return them
    // again.
    nextLine_ = lines_.size();
    return rest;
}

void ChildProcess::kill() {
    // Once the child is reaped, the system may give its pid to another process, which a late
    // signal would hit.
    if (!exitCode_) killNative(*native_);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
    // On Linux a child can be reaped only once, so the first code is kept and later calls return
    // it without waiting. A missed deadline leaves exitCode_ empty, and wait can be called again.
    if (!exitCode_) exitCode_ = waitNative(*native_, deadline);
    return exitCode_;
}

}  // namespace corvane::test
