#include "core/sysinfo/registry_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#ifdef _WIN32
#include "core/sysinfo/windows/registry.h"
#endif

namespace corvane::sysinfo {
namespace {

using namespace std::string_literals;

// A string value served the way the registry serves one: a size query without a buffer, then a read that fails
// when the buffer is too small for what the value holds by then.
struct FakeValue {
    std::wstring stored;
    std::optional<std::wstring> storedAtRead;  // what the value holds when the read comes, if it changed
    bool sizeFails = false;
    bool readFails = false;
    int queries = 0;

    bool operator()(wchar_t* buffer, std::uint32_t& bytes) {
        ++queries;
        const std::wstring& current = buffer ? storedAtRead.value_or(stored) : stored;
        const auto needed = static_cast<std::uint32_t>(current.size() * sizeof(wchar_t));
        if (!buffer) {
            bytes = needed;
            return !sizeFails;
        }
        const bool fits = needed <= bytes;
        if (fits) std::copy(current.begin(), current.end(), buffer);
        bytes = needed;
        return fits && !readFails;
    }
};

TEST(RegistryString, TextEndsAtTheFirstNulAndFailuresGiveEmpty) {
    const struct {
        const char* name;
        FakeValue value;
        std::wstring text;
        int queries;
    } cases[] = {
        {"terminated", {.stored = L"abc\0"s}, L"abc", 2},
        {"no terminator", {.stored = L"abc"}, L"abc", 2},
        {"size 0", {.stored = L""}, L"", 1},
        {"terminator only", {.stored = L"\0"s}, L"", 2},
        {"padding after the terminator", {.stored = L"ab\0\0\0"s}, L"ab", 2},
        {"size query fails", {.stored = L"abc\0"s, .sizeFails = true}, L"", 1},
        {"read fails", {.stored = L"abc\0"s, .readFails = true}, L"", 2},
        {"grew before the read", {.stored = L"ab\0"s, .storedAtRead = L"abcdef\0"s}, L"", 2},
        {"shrank before the read", {.stored = L"abcdef\0"s, .storedAtRead = L"ab\0"s}, L"ab", 2},
        {"shrank to nothing", {.stored = L"abcdef\0"s, .storedAtRead = L""}, L"", 2},
    };
    for (auto c : cases) {
        EXPECT_EQ(readRegistryString(std::ref(c.value)), c.text) << c.name;
        EXPECT_EQ(c.value.queries, c.queries) << c.name;
    }
}

#ifdef _WIN32
// The real registry, in a key of the current user that the test owns.
class RegistryKey : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSubkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, kSubkey);
    }

    void set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
    }

    static constexpr const wchar_t* kSubkey = L"Software\\CorvaneTests\\RegistryString";
    HKEY key_ = nullptr;
};

TEST_F(RegistryKey, ReadsStringsAndNumbers) {
    const wchar_t name[] = L"Corvane";
    const DWORD number = 2400;
    set(L"name", REG_SZ, name, sizeof(name));
    set(L"empty", REG_SZ, L"", 0);
    set(L"number", REG_DWORD, &number, sizeof(number));

    EXPECT_EQ(readRegistryString(HKEY_CURRENT_USER, kSubkey, L"name"), L"Corvane");
    EXPECT_EQ(readRegistryString(HKEY_CURRENT_USER, kSubkey, L"empty"), L"");
    EXPECT_EQ(readRegistryString(HKEY_CURRENT_USER, kSubkey, L"missing"), L"");
    EXPECT_EQ(readRegistryString(HKEY_CURRENT_USER, kSubkey, L"number"), L"");  // not a string

    EXPECT_EQ(readRegistryNumber(HKEY_CURRENT_USER, kSubkey, L"number"), 2400u);
    EXPECT_EQ(readRegistryNumber(HKEY_CURRENT_USER, kSubkey, L"name"), std::nullopt);
    EXPECT_EQ(readRegistryNumber(HKEY_CURRENT_USER, kSubkey, L"missing"), std::nullopt);
}
#endif

}  // namespace
}  // namespace corvane::sysinfo
