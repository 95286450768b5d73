#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/filesystem/path.h"
#include "core/types/error.h"

// A small reader for the CSV files of the lumo conversion: the mapping file and the input of a batch conversion.
namespace corvane::csv {

// A reading failure; `code` tells the caller which library error to report, and `cause` the system's reason for a
// file that did not open.
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message, std::error_code cause = {})
        : std::runtime_error("CSVParser: " + message), code(code), cause(cause) {}

    int code;
    std::error_code cause;
};

namespace code {
inline constexpr int openFailed = 1;
inline constexpr int noData = 2;
inline constexpr int corrupted = 3;
inline constexpr int noSuchCell = 4;
}  // namespace code

using Header = std::shared_ptr<const std::vector<std::string>>;

// One data line. It shares the header with its parser, so it stays usable after the parser is gone. Its cells are
// kept end to end in one text, so that a row costs little more than its line.
class Row {
public:
    Row(Header header, const std::vector<std::string>& cells);

    // The pair (column name, cell) at `position`; throws Error 4 past the last cell.
    std::pair<std::string, std::string> at(std::size_t position) const;
    std::size_t size() const { return ends_.size(); }
    // The cell at `position`, which must be below size().
    std::string_view cell(std::size_t position) const;

private:
    Header header_;
    std::string text_;
    std::vector<std::size_t> ends_;  // where each cell ends in text_
};

// Reads a whole file at construction: its first non-empty line is the header, every further non-empty line a row
// with exactly as many cells as the header. Throws Error 1 (cannot open), 2 (no data) or 3 (malformed, or no UTF-8).
class Parser {
public:
    Parser(const Path& path, char delimiter);
    // Reads `text` as the content of a file; `name` stands for the file in the messages.
    static Parser fromText(std::string text, char delimiter, const std::string& name);

    const std::vector<std::string>& header() const { return *header_; }
    const std::vector<Row>& rows() const { return rows_; }
    // Hands the rows over, leaving the parser without them.
    std::vector<Row> takeRows() { return std::move(rows_); }

private:
    explicit Parser(char delimiter) : delimiter_(delimiter) {}

    void parse(std::string content, const std::string& name);
    std::vector<std::string> splitHeader(std::string_view line) const;
    std::vector<std::string> splitRow(std::string_view line) const;

    char delimiter_;
    Header header_;
    std::vector<Row> rows_;
};

// The library error that a reading failure is reported as: 10 cannot open, 11 no data, 12 malformed, else 1.
CorvaneError toCorvaneError(const Error& error);

// Trims a cell and removes its quoting; throws Error 3 for a quoted cell that is not closed.
std::string cleanCell(std::string text);

}  // namespace corvane::csv
