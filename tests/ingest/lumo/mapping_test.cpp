#include "ingest/lumo/mapping.h"

#include <gtest/gtest.h>

#include <system_error>

#include "core/types/error.h"
#include "ingest/lumo/lumo_support.h"
#include "support/capture_logger.h"
#include "support/temp_home.h"

namespace corvane::service::ingest {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Options = std::unordered_map<std::string, std::string>;

class MappingTest : public ::testing::Test {
protected:
    Mapping load(const std::string& bytes) {
        test::writeBytes(file_, bytes);
        Mapping mapping;
        loadFrom(Path(file_), mapping);
        return mapping;
    }

    test::TempDir dir_;
    std::filesystem::path file_ = dir_.path() / "lumo.csv";
};

TEST_F(MappingTest, ReadsOptionsPatternsAndTemplates) {
    const auto mapping = load(
        "CONFIG,IN_event.type,OUT_event.category\n"
        "missing-key-action=skip;case-sensitive-values=false,click,ui\n");
    EXPECT_EQ(mapping.inKeys, std::vector<std::string>{"event.type"});
    EXPECT_EQ(mapping.outKeys, std::vector<std::string>{"event.category"});
    ASSERT_EQ(mapping.rules.size(), 1u);
    const auto& rule = mapping.rules[0];
    EXPECT_EQ(rule.options, (Options{{"missing-key-action", "skip"}, {"case-sensitive-values", "false"}}));
    EXPECT_EQ(rule.in, (Pairs{{"event.type", "click"}}));
    EXPECT_EQ(rule.out, (Pairs{{"event.category", "ui"}}));
    EXPECT_EQ(rule.inCount, 1u);
}

TEST_F(MappingTest, ClassifiesColumnsByTheirPrefix) {
    const auto mapping = load(
        "IN_k,in_x,INPUT_x,IN,X,IN_,OUT_o,IN_k,OUT_o,IN__x\n"
        "a,b,c,d,e,f,g,h,i,j\n"
        ",,,,,,,,,\n");
    EXPECT_EQ(mapping.inKeys, (std::vector<std::string>{"k", "", "k", "_x"}));
    EXPECT_EQ(mapping.outKeys, (std::vector<std::string>{"o", "o"}));
    ASSERT_EQ(mapping.rules.size(), 2u);
    EXPECT_EQ(mapping.rules[0].in, (Pairs{{"k", "a"}, {"", "f"}, {"k", "h"}, {"_x", "j"}}));
    EXPECT_EQ(mapping.rules[0].out, (Pairs{{"o", "g"}, {"o", "i"}}));
    // A row of empty cells is a rule that holds nothing.
    EXPECT_TRUE(mapping.rules[1].in.empty());
    EXPECT_TRUE(mapping.rules[1].out.empty());
    EXPECT_TRUE(mapping.rules[1].options.empty());
}

TEST_F(MappingTest, ParsesOptionCells) {
    const struct {
        std::string first;
        std::string second;
        Options options;
    } cases[] = {
        {"a=1;a=2;b=;=c;d", "", {{"a", "2"}, {"b", ""}}},
        {"x\\;y=1", "", {{"x;y", "1"}}},
        {"k=a=b", "", {{"k", "a=b"}}},
        {"a=1", "a=3;c=2", {{"a", "3"}, {"c", "2"}}},  // a later options column overwrites
    };
    for (const auto& [first, second, options] : cases) {
        const auto mapping = load("CONFIG,CONFIG\n" + first + "," + second + "\n");
        ASSERT_EQ(mapping.rules.size(), 1u) << first;
        EXPECT_EQ(mapping.rules[0].options, options) << first;
    }
}

TEST_F(MappingTest, SkipsAByteOrderMarkBeforeTheHeader) {
    const auto mapping = load(
        "\xEF\xBB\xBF"
        "CONFIG,IN_a\r\nmissing-key-action=skip,x\r\n");
    ASSERT_EQ(mapping.rules.size(), 1u);
    EXPECT_EQ(mapping.rules[0].options, (Options{{"missing-key-action", "skip"}}));
    EXPECT_EQ(mapping.inKeys, std::vector<std::string>{"a"});
}

TEST_F(MappingTest, FailsWithTheLibraryErrorAndLeavesTheMappingEmpty) {
    const std::string folder = "(a folder in the file's place)";
    const struct {
        std::optional<std::string> bytes;  // none: no file
        CorvaneError error;
        std::string logged;
    } cases[] = {
        {std::nullopt, CorvaneError::lumo_file_not_found_or_not_readable, "code: 1 CSVParser: failed to open "},
        {folder, CorvaneError::lumo_file_not_found_or_not_readable,
         "code: 1 CSVParser: failed to open " + Path(file_).toString()},
        {"\n\n", CorvaneError::lumo_file_empty, "code: 2 CSVParser: no data in "},
        {"IN_a,OUT_b\nx,y,z\n", CorvaneError::lumo_file_invalid_format, "code: 3 CSVParser: corrupted data."},
    };
    for (const auto& [bytes, error, logged] : cases) {
        std::filesystem::remove_all(file_);
        if (bytes == folder) {
            std::filesystem::create_directory(file_);
        } else if (bytes) {
            test::writeBytes(file_, *bytes);
        }
        test::CaptureLogger log;
        Mapping mapping{{MappingRule{}}, {"stale"}, {"stale"}};
        try {
            loadFrom(Path(file_), mapping);
            ADD_FAILURE() << logged;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(error)) << logged;
        }
        EXPECT_TRUE(mapping.rules.empty() && mapping.inKeys.empty() && mapping.outKeys.empty()) << logged;
        const auto lines = log.find(logged);
        ASSERT_EQ(lines.size(), 1u) << logged;
        EXPECT_EQ(lines[0].module, "mapping");
        EXPECT_EQ(lines[0].level, static_cast<int>(LogLevel::error));
    }
}

}  // namespace
}  // namespace corvane::service::ingest
