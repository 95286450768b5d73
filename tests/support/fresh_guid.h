#pragma once

#include <mutex>
#include <random>
#include <string>

namespace corvane::test {

// A configuration GUID that no other test and no earlier run uses: random lower-case hexadecimal in groups of 8,
// 4, 4, 4 and 12. Inline, so that the system tests, which see nothing of the library's insides, and the
// benchmarks can use it too.
inline std::string freshGuid() {
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const char* digits = "0123456789abcdef";
    std::string guid;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) guid += '-';
        guid += digits[random() % 16];
    }
    return guid;
}

}  // namespace corvane::test
