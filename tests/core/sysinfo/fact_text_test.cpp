#include "core/sysinfo/fact_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane::sysinfo {
namespace {

TEST(FactText, MachineIdLosesBracesAndSurroundingBlanks) {
    const struct {
        const char* raw;
        const char* text;
    } cases[] = {
        {" \t{6F9619FF-8B86-D011-B42D-00C04FC964FF}\r\n", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"{ab}{cd}", "abcd"},
        {"a { b } c", "a  b  c"},
        {" { } \n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(machineIdText(c.raw), c.text) << '"' << c.raw << '"';
}

TEST(FactText, BiosIsProductManufacturerFamilyWithoutBlanks) {
    EXPECT_EQ(biosText("Vendor Inc", "Family 1", "Model 2"), "Model-2_Vendor-Inc_Family-1");
    EXPECT_EQ(biosText("A\tB\nC", "\v\f\r", " "), "-_A-B-C_---");
    EXPECT_EQ(biosText("", "", ""), "__");
}

TEST(FactText, VersionWordUnpacksMajorMinorAndBuild) {
    const struct {
        std::uint32_t word;
        const char* text;
    } cases[] = {
        {0x23F00206, "6.2.9200"},  {0x4A65000A, "10.0.19045"},
        {0x80000A04, "4.10.0"},  // bit 31 set: no build number
        {0xFFFFFFFF, "255.255.0"}, {0, "0.0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(osVersionText(decodeVersionWord(c.word)), c.text) << std::hex << c.word;
}

TEST(FactText, ArchitectureNamesAndPlatformText) {
    const struct {
        std::uint16_t code;
        const char* name;
    } codes[] = {{0, "x86"}, {5, "ARM"}, {9, "x64"}, {12, "ARM64"}, {6, "unknown"}, {0xFFFF, "unknown"}};
    for (const auto& c : codes) EXPECT_EQ(architectureName(c.code), c.name) << c.code;

    const struct {
        const char* machine;
        const char* name;
    } machines[] = {{"x86_64", "x64"}, {"i686", "x86"},        {"i386", "x86"}, {"aarch64", "ARM64"},
                    {"armv7l", "ARM"}, {"riscv64", "unknown"}, {"", "unknown"}};
    for (const auto& c : machines) EXPECT_EQ(architectureOfMachine(c.machine), c.name) << c.machine;

    EXPECT_EQ(platformText("Win", architectureName(7), "64"), "Win-unknown:64");
    EXPECT_EQ(platformText("Linux", architectureOfMachine("x86_64"), "64"), "Linux-x64:64");
}

TEST(FactText, PenAndTouchDescribeTheDigitizer) {
    const struct {
        int touches;
        int digitizer;
        const char* text;
    } cases[] = {
        {0, 0, "no pen support; no touch support"},
        {10, kIntegratedPen, "supports pen; supports touch with 10 touch points"},
        {0, kExternalPen, "supports pen; no touch support"},
        {0, kIntegratedTouch, "no pen support; supports touch with 0 touch points"},
        {2, kExternalTouch | kExternalPen, "supports pen; supports touch with 2 touch points"},
        {5, 0, "no pen support; supports touch with 5 touch points"},
        {0, 0x40, "no pen support; no touch support"},  // other capability bits say nothing of pen or touch
    };
    for (const auto& c : cases) EXPECT_EQ(penAndTouchText(c.touches, c.digitizer), c.text) << c.touches << c.digitizer;
}

TEST(FactText, ScreenAndMacAddressTexts) {
    EXPECT_EQ(screenText(1920, 1080), "1920x1080");

    const std::vector<std::uint8_t> six{0x00, 0x1A, 0x2B, 0xC3, 0x4D, 0xEF};
    const std::string mac = macAddressText(six);
    EXPECT_EQ(mac, "00-1A-2B-C3-4D-EF");
    EXPECT_EQ(mac.size(), 17u);
    EXPECT_EQ(macAddressText(std::vector<std::uint8_t>{0x0A}), "0A");
    EXPECT_EQ(macAddressText({}), "");
}

}  // namespace
}  // namespace corvane::sysinfo
