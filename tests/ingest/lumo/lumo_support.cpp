#include "ingest/lumo/lumo_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "core/filesystem/filesystem.h"

namespace corvane::test {

namespace {

constexpr const char* kDataHome = "XDG_DATA_HOME";

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void unsetEnv(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

std::string randomGuid() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const char* digits = "0123456789abcdef";
    std::string guid;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) guid += '-';
        guid += digits[random() % 16];
    }
    return guid;
}

}  // namespace

LumoConfig::LumoConfig() : guid_(randomGuid()) {
    if (const char* previous = std::getenv(kDataHome)) previousDataHome_ = previous;
    setEnv(kDataHome, dataHome_.path().string());
}

LumoConfig::~LumoConfig() {
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    previousDataHome_ ? setEnv(kDataHome, *previousDataHome_) : unsetEnv(kDataHome);
}

std::filesystem::path LumoConfig::folder() const {
    return getDataSubfolder(guid_, false).native();
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace corvane::test
