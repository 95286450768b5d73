#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/types/error.h"
#include "core/utils/regex.h"
#include "ingest/lumo/event_transformer.h"
#include "ingest/lumo/lumo_support.h"
#include "ingest/lumo/mapping_file.h"
#include "support/capture_logger.h"
#include "support/temp_home.h"

namespace corvane {
namespace {

using Lines = std::vector<std::string>;

class TransformBatchTest : public ::testing::Test {
protected:
    // Converts `input` by `mapping` and returns the output's text, its line ends as written on every platform.
    std::string run(const std::string& mapping, const std::string& input) {
        writeMappingFile(config_.guid(), mapping);
        test::writeBytes(input_, input);
        EventTransformer(config_.guid()).transformBatch(Path(input_), Path(output_));
        auto text = test::readBytes(output_);
        std::erase(text, '\r');
        return text;
    }

    Lines lines(const std::string& mapping, const std::string& input) {
        const auto text = run(mapping, input);
        Lines result;
        for (std::size_t start = 0; start < text.size();) {
            const auto end = text.find('\n', start);
            result.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return result;
    }

    // The library error of a failed conversion.
    std::error_code failure(const std::filesystem::path& input, const std::filesystem::path& output) {
        try {
            EventTransformer(config_.guid()).transformBatch(Path(input), Path(output));
        } catch (const std::system_error& e) {
            return e.code();
        }
        return {};
    }

    test::LumoConfig config_;
    test::TempDir dir_;
    std::filesystem::path input_ = dir_.path() / "in.csv";
    std::filesystem::path output_ = dir_.path() / "out.csv";
};

TEST_F(TransformBatchTest, ShowsEachRowBesideTheRuleThatMatchedIt) {
    EXPECT_EQ(lines("CONFIG,IN_a,OUT_x\n,(.*),id-$1\n", "a,b\n1,2\n"),
              (Lines{"a,b,,CONFIG,IN_a,OUT_x,,x,a,b", "1,2,1,,(.*),id-$1,,id-1,,2"}));
    EXPECT_EQ(lines("CONFIG,IN_a,OUT_x\n,9,id-$1\n", "a,b\n1,2\n"),
              (Lines{"a,b,,CONFIG,IN_a,OUT_x,,x,a,b", "1,2,,,,,,,1,2"}));
}

TEST_F(TransformBatchTest, WritesALineForEveryRuleThatMatched) {
    // The second line leaves the input cells empty and shows the document after both rules.
    EXPECT_EQ(lines("IN_a,OUT_x\n(.*),r1\n(.*),r2\n", "a,b\n1,2\n"),
              (Lines{"a,b,,CONFIG,IN_a,OUT_x,,x,a,b", "1,2,1,,(.*),r1,,r1,,2", ",,2,,(.*),r2,,r1,,2"}));
    EXPECT_EQ(lines("IN_a,OUT_x\n1,one\n9,nine\n.*,any\n", "a\n1\n5\n"),
              (Lines{"a,,CONFIG,IN_a,OUT_x,,x,a", "1,1,,1,one,,one,", ",3,,.*,any,,one,", "5,3,,.*,any,,any,"}));
}

TEST_F(TransformBatchTest, ShowsTheRuleOptionsAndTheCellsOfItsColumns) {
    const auto result = lines(
        "CONFIG,IN_a,IN_b,OUT_x,OUT_y\nmissing-key-action=skip;case-sensitive-values=false,1,,,y\n", "a,b\n1,2\n");
    ASSERT_EQ(result.size(), 2u);
    const std::string options[] = {"missing-key-action=skip;case-sensitive-values=false",
                                   "case-sensitive-values=false;missing-key-action=skip"};
    EXPECT_TRUE(result[1] == "1,2,1," + options[0] + ",1,,,y,,,y,,2" ||
                result[1] == "1,2,1," + options[1] + ",1,,,y,,,y,,2")
        << result[1];
}

TEST_F(TransformBatchTest, QuotesCellsThatWouldNotReadBackAsOneCell) {
    const auto text = run("IN_a,OUT_x\n(.*),$1\\n$1\n", "a,b,c,d\n\"1,2\",\"q\"\",c\",\"\"\"lead\",x\"y\n");
    const std::string inputCells = R"("1,2","q"",c","""lead",x"y)";
    EXPECT_EQ(text, "a,b,c,d,,CONFIG,IN_a,OUT_x,,x,a,b,c,d\n" + inputCells + ",1,,(.*),$1\\n$1,,\"1,2\n1,2\",," +
                        R"("q"",c","""lead",x"y)" + "\n");
}

TEST_F(TransformBatchTest, WritesTheHeaderAloneOrUnmatchedRowsWhenThereIsNothingToApply) {
    EXPECT_EQ(lines("IN_a,OUT_x\n.*,y\n", "a,b\n"), (Lines{"a,b,,CONFIG,IN_a,OUT_x,,x,a,b"}));
    EXPECT_EQ(lines("IN_a,OUT_x\n", "a\n1\n2\n"), (Lines{"a,,CONFIG,IN_a,OUT_x,,x,a", "1,,,,,,,1", "2,,,,,,,2"}));
}

TEST_F(TransformBatchTest, ReportsInputFailuresWithoutTouchingTheOutput) {
    writeMappingFile(config_.guid(), "IN_a,OUT_x\n.*,y\n");
    test::writeBytes(output_, "kept");
    const char* const folder = "";
    const struct {
        const char* input;  // nullptr: no file; `folder`: a folder in its place
        CorvaneError error;
        std::string logged;
    } cases[] = {
        {nullptr, CorvaneError::invalid_argument, "file not found; inCsvPath: " + Path(input_).toString()},
        {folder, CorvaneError::lumo_file_not_found_or_not_readable,
         "code: 1 CSVParser: failed to open " + Path(input_).toString()},
        {"\n\r\n", CorvaneError::lumo_file_empty, "code: 2 CSVParser: no data in "},
        {"a,b\n1,2,3\n", CorvaneError::lumo_file_invalid_format, "code: 3 CSVParser: corrupted data."},
    };
    for (const auto& [input, error, logged] : cases) {
        std::filesystem::remove_all(input_);
        if (input == folder) {
            std::filesystem::create_directory(input_);
        } else if (input) {
            test::writeBytes(input_, input);
        }
        test::CaptureLogger log;
        EXPECT_EQ(failure(input_, output_), std::error_code(error)) << logged;
        EXPECT_EQ(log.find(logged).size(), 1u) << logged;
        EXPECT_EQ(test::readBytes(output_), "kept") << logged;
    }
}

TEST_F(TransformBatchTest, ReportsOutputFailures) {
    // Placed by other means: a mapping with a pattern that does not compile is not written.
    std::filesystem::create_directories(config_.folder());
    test::writeBytes(config_.mappingFile(), "IN_a,OUT_x\n(.*),ok\n(,bad\n");
    test::writeBytes(input_, "a\n1\n2\n");

    const auto missingFolder = dir_.path() / "missing" / "out.csv";
    test::CaptureLogger log;
    EXPECT_EQ(failure(input_, missingFolder), std::error_code(CorvaneError::invalid_argument));
    EXPECT_EQ(log.find("file not opened; outCsvPath: " + Path(missingFolder).toString()).size(), 1u);

    // A pattern that does not compile ends the conversion; what was written before stays.
    EXPECT_THROW(EventTransformer(config_.guid()).transformBatch(Path(input_), Path(output_)), boost::regex_error);
    auto text = test::readBytes(output_);
    std::erase(text, '\r');
    EXPECT_EQ(text, "a,,CONFIG,IN_a,OUT_x,,x,a\n1,1,,(.*),ok,,ok,\n");
}

TEST_F(TransformBatchTest, AFailedWriteIsAnError) {
    const std::filesystem::path full = "/dev/full";
    if (!std::filesystem::exists(full)) GTEST_SKIP() << "no device that is always full";
    writeMappingFile(config_.guid(), "IN_a,OUT_x\n.*,y\n");
    test::writeBytes(input_, "a\n1\n");
    EXPECT_EQ(failure(input_, full), std::error_code(CorvaneError::unknown));
}

}  // namespace
}  // namespace corvane
