#include "platform_support.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#endif

namespace corvane::test {

int runTestInChild(const std::string& name) {
    const std::string filter = "--gtest_filter=" + name;
    const std::string disabled = "--gtest_also_run_disabled_tests";
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" ";
    command += std::wstring(filter.begin(), filter.end()) + L" " + std::wstring(disabled.begin(), disabled.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Handles marked inheritable go to the child, as they would to any child of the library's host.
    if (!::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
#else
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) < 0) return -1;
    std::vector<char*> argv = {self, const_cast<char*>(filter.c_str()), const_cast<char*>(disabled.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        // Descriptors without close-on-exec stay open in the new program.
        ::execv(self, argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace corvane::test
