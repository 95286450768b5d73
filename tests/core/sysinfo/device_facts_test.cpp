#include "core/sysinfo/device_facts.h"

#include <gtest/gtest.h>

#include "support/capture_logger.h"

#include <regex>
#include <string>
#include <vector>

namespace corvane::sysinfo {
namespace {

// These ask the machine the tests run on, so only the shapes are known in advance; a fact that this machine
// lacks is allowed, as long as it is reported as missing.
TEST(DeviceFacts, TextsHaveTheirShapes) {
    const struct {
        const char* name;
        bool (*getter)(std::string&);
        const char* shape;
    } facts[] = {
        {"machine id", getMachineId, R"([^{}\s](?:[^{}]*[^{}\s])?)"},
        {"bios", getBiosInfo, R"(\S*_\S*_\S*)"},
        {"os version", getOSVersion, R"(\d+\.\d+\.\d+)"},
        {"platform", getPlatform, R"((Win|Linux)-(x86|ARM|x64|ARM64|unknown):64)"},
        {"cpu name", getCpuName, R"([\s\S]+)"},
        {"screen", getScreenResolution, R"(-?\d+x-?\d+)"},
        {"pen and touch", getPenAndTouchSupport,
         R"((supports pen|no pen support); (no touch support|supports touch with -?\d+ touch points))"},
        {"mac address", getPrimaryMACAddress, R"(([0-9A-F]{2}(-[0-9A-F]{2})*)?)"},
        {"locale", getLocale, R"([\s\S]+)"},
        {"user agent", getUserAgent, R"([\s\S]+)"},
    };
    for (const auto& fact : facts) {
        std::string text = "untouched";
        if (!fact.getter(text)) continue;
        EXPECT_EQ(text.find('\0'), std::string::npos) << fact.name;
        EXPECT_TRUE(std::regex_match(text, std::regex(fact.shape))) << fact.name << ": " << text;
    }
}

TEST(DeviceFacts, MissingFactsLeaveTheirStatedText) {
    const struct {
        const char* name;
        bool (*getter)(std::string&);
        const char* missing;
    } facts[] = {{"machine id", getMachineId, ""}, {"locale", getLocale, ""}, {"user agent", getUserAgent, "unknown"}};
    for (const auto& fact : facts) {
        std::string text = "untouched";
        if (fact.getter(text)) continue;
        EXPECT_EQ(text, fact.missing) << fact.name;
    }
    std::uint64_t speed = 1;
    const bool hasSpeed = getCpuSpeed(speed);
    EXPECT_TRUE(hasSpeed || speed == 0) << speed;
}

TEST(DeviceFacts, EveryMachineHasAVersionAPlatformAndProcessors) {
    std::string version;
    EXPECT_TRUE(getOSVersion(version));
    std::string platform;
    EXPECT_TRUE(getPlatform(platform));
    EXPECT_EQ(platform.substr(platform.find('-') + 1), getProcessorArchitecture() + ":" + getBitness());
    std::uint64_t processors = 0;
    ASSERT_TRUE(getNumberOfProcessors(processors));
    EXPECT_GE(processors, 1u);
}

TEST(DeviceFacts, SizesAndSpeedAreInBytesAndHertz) {
    std::uint64_t speed = 0;
    std::uint64_t memory = 0;
    std::uint64_t disk = 0;
    EXPECT_TRUE(!getCpuSpeed(speed) || (speed > 0 && speed % 1000000 == 0)) << speed;
    EXPECT_TRUE(!getRAMSize(memory) || memory >= std::uint64_t{64} << 20) << memory;
    EXPECT_TRUE(!getDiskSize(disk) || disk >= std::uint64_t{1} << 20) << disk;
}

TEST(DeviceFacts, TraceLinesShowVersionArchitectureAndLocale) {
    test::CaptureLogger log(LogLevel::trace);
    std::string version;
    ASSERT_TRUE(getOSVersion(version));
    const std::string architecture = getProcessorArchitecture();
    std::string locale;
    getLocale(locale);

    const std::vector<std::string> expected{"os version=" + version, "arch=" + architecture, "locale=" + locale};
    EXPECT_EQ(log.messages(), expected);
    for (const test::LogLine& line : log.lines()) {
        EXPECT_EQ(line.level, static_cast<int>(LogLevel::trace)) << line.message;
        EXPECT_EQ(line.module, "sysinfo") << line.message;
    }
}

}  // namespace
}  // namespace corvane::sysinfo
