#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace corvane::test {

// Sets an environment variable, or removes it given nothing; child processes started later inherit it. Inline,
// so that the system tests, which see nothing of the library's insides, can use it too.
inline void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

// Sets an environment variable (or removes it, given nothing) for the life of the object, then puts back what
// it held before.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) previous_ = old;
        setEnvironment(name_, value);
    }
    ~ScopedEnv() { setEnvironment(name_, previous_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace corvane::test
