/*
 * Checks the CSV reader by writing small files to a temporary directory, parsing them and
 * comparing header, rows and cells with literal values. Parsing failures are compared as a pair of
 * code and message, so changing a message's wording breaks these tests as surely as changing its
 * code. Codes 1 to 3 come from constructing a parser, code 4 from asking a row for a cell it does
 * not have.
 */
#include "ingest/lumo/csv_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/filesystem/file.h"
#include "ingest/lumo/lumo_support.h"
#include "support/temp_home.h"

namespace corvane::csv {
namespace {

using Cells = std::vector<std::string>;

class CsvParserTest : public ::testing::Test {
protected:
    // The counter gives each call its own name (input0.csv, then input1.csv), so one test can hold
    // several files without overwriting any.
    Path write(const std::string& bytes) {
        const auto path = dir_.path() / ("input" + std::to_string(files_++) + ".csv");
        test::writeBytes(path, bytes);
        return Path(path);
    }

    std::vector<Cells> rowsOf(const Parser& parser) {
        std::vector<Cells> rows;
        for (const auto& row : parser.rows()) {
            Cells cells;
            for (std::size_t i = 0; i < row.size(); ++i) cells.emplace_back(row.cell(i));
            rows.push_back(std::move(cells));
        }
        return rows;
    }

    // The code of the reader's failure on `bytes`, and its message.
    std::optional<std::pair<int, std::string>> failure(const std::string& bytes) { return failureAt(write(bytes)); }
    // Construction alone must raise the error, since no row is read here. Only Error is caught;
    // another exception type escapes and fails the test.
    std::optional<std::pair<int, std::string>> failureAt(const Path& path) {
        try {
            Parser parser(path, ',');
        } catch (const Error& e) {
            return std::make_pair(e.code, std::string(e.what()));
        }
        return std::nullopt;
    }

    test::TempDir dir_;
    int files_ = 0;
};

TEST_F(CsvParserTest, ReadsLineEndingsByteOrderMarkAndBlankLinesAlike) {
    // The byte-order mark is a separate literal because a hex escape takes in every hex digit
    // after it, and the header's "a" is one. The last file mixes line ends and has no final one.
    const std::string files[] = {
        "a,b\n1,2\nx,\"y,z\"\n",
        "a,b\r\n1,2\r\nx,\"y,z\"\r\n",
        "\xEF\xBB\xBF"
        "a,b\r\n1,2\r\nx,\"y,z\"\r\n",
        "\n\na,b\n\n1,2\r\n\r\n\nx,\"y,z\"",
    };
    for (const auto& bytes : files) {
        const Parser parser(write(bytes), ',');
        EXPECT_EQ(parser.header(), (Cells{"a", "b"})) << bytes;
        EXPECT_EQ(rowsOf(parser), (std::vector<Cells>{{"1", "2"}, {"x", "y,z"}})) << bytes;
    }
}

TEST_F(CsvParserTest, CleansCells) {
    const struct {
        std::string cell;
        std::string clean;
    } cases[] = {
        {"\"hello\"\"world\"\"\"", "hello\"world\""},
        {"\"\"\"a\"\" b\"", "\"a\" b"},  // a quoted content that begins with a quotation mark
        {"\"\"abc", "\"abc"},            // two leading marks are text
        {"\"\"", ""},
        {"\"a", ""},
        {"\"", "\""},
        {"a\"b\"c", "a\"bc"},
        {" \t ", ""},
        {"\" a \"", " a "},
        {"  plain  ", "plain"},
    };
    // Blanks are trimmed outside quotation marks but kept inside them: "  plain  " loses its
    // blanks, while the quoted " a " keeps both.
    for (const auto& [cell, clean] : cases) EXPECT_EQ(cleanCell(cell), clean) << cell;
}

TEST_F(CsvParserTest, HeaderAndRowsTreatATrailingSeparatorDifferently) {
    const Parser parser(write("a,b,\n1,2\n"), ',');
    EXPECT_EQ(parser.header(), (Cells{"a", "b"}));
    // The header drops the empty cell after its last comma, a row counts it: three cells against
    // two columns.
    EXPECT_EQ(failure("a,b,\n1,2,\n"), std::make_pair(3, std::string("CSVParser: corrupted data.")));

    // A line of blanks is no empty line: it is a row of one empty cell.
    const Parser single(write("a\n   \n"), ',');
    EXPECT_EQ(rowsOf(single), (std::vector<Cells>{{""}}));
}

TEST_F(CsvParserTest, ReportsEachFailureWithItsCode) {
    const Path blank = write("\n\r\n\n");
    EXPECT_EQ(failureAt(blank), std::make_pair(2, "CSVParser: no data in " + blank.toString()));
    EXPECT_EQ(failure("a,b\n1,2,3\n"), std::make_pair(3, std::string("CSVParser: corrupted data.")));
    EXPECT_EQ(failure("a,b\n1,\"abc\n"), std::make_pair(3, std::string("CSVParser: invalid quotation: \"abc")));

    const Path missing(dir_.path() / "missing.csv");
    EXPECT_EQ(failureAt(missing), std::make_pair(1, "CSVParser: failed to open " + missing.toString()));
    const Path folder(dir_.path());
    EXPECT_EQ(failureAt(folder), std::make_pair(1, "CSVParser: failed to open " + folder.toString()));
    const Path unreadable = write("a\n1\n");
    // Only reads fail here; the empty error code lets other operations proceed. A failed read is
    // reported just like a failed open.
    setFileFaultInjector([](FileOperation operation, const Path&, std::uint64_t) {
        return operation == FileOperation::read ? std::make_error_code(std::errc::io_error) : std::error_code{};
    });
    EXPECT_EQ(failureAt(unreadable), std::make_pair(1, "CSVParser: failed to open " + unreadable.toString()));
    // Removes the injector so that it cannot affect later file reads. EXPECT_EQ does not leave the
    // test on a mismatch, so this line is still reached.
    setFileFaultInjector({});
}

#ifndef _WIN32
// A file is read to its end, whatever size it reports: the system's own files report none.
TEST_F(CsvParserTest, ReadsAFileToItsEndWhateverSizeItReports) {
    // Its lines hold commas and no semicolons.
    const Parser parser(Path("/proc/self/status"), ';');
    ASSERT_FALSE(parser.header().empty());
    EXPECT_TRUE(parser.header()[0].starts_with("Name:")) << parser.header()[0];
    EXPECT_FALSE(parser.rows().empty());
}
#endif

TEST_F(CsvParserTest, RowsOutliveTheirParser) {
    std::vector<Row> rows;
    {
        const Parser parser(write("k,v\nname,value\n"), ',');
        // The copy is used after the parser is destroyed, so rows must keep both their cells and
        // the column names valid.
        rows = parser.rows();
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(1), std::make_pair(std::string("v"), std::string("value")));
    try {
        // Indexes start at 0, so 2 is the first one past this two-cell row.
        rows[0].at(2);
        FAIL() << "a cell past the end was returned";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, 4);
    }
}

}  // namespace
}  // namespace corvane::csv
