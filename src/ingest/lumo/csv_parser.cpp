#include "ingest/lumo/csv_parser.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "core/filesystem/file.h"
#include "core/json/json_read_guard.h"
#include "core/utils/string_utils.h"

namespace corvane::csv {

namespace {

constexpr char kQuote = '"';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string readFile(const Path& path) {
    // Bytes as they are, so that both targets read alike; line ends are handled by forEachLine. Any failure to
    // read it whole, a folder in the file's place included, is the reader's own failure to open it.
    File file;
    std::string content;
    std::error_code error = file.open(path, File::Mode::readExisting);
    if (!error) error = file.readToEnd(content);
    if (error) throw Error(code::openFailed, "failed to open " + path.toString(), error);
    return content;
}

// Calls `visit` with each non-empty line, without its line feed and a carriage return right before it.
template <typename Visit>
void forEachLine(std::string_view content, Visit&& visit) {
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        const bool terminated = end != std::string_view::npos;
        if (!terminated) end = content.size();
        std::size_t length = end - start;
        if (terminated && length > 0 && content[end - 1] == '\r') --length;
        if (length > 0) visit(content.substr(start, length));
        start = end + 1;
    }
}

// Every second quotation mark, counted from the left, goes: a doubled mark becomes a single one.
void collapseQuotes(std::string& text) {
    std::string result;
    result.reserve(text.size());
    bool keep = true;
    for (char c : text) {
        if (c != kQuote) {
            result += c;
        } else {
            if (keep) result += c;
            keep = !keep;
        }
    }
    text = std::move(result);
}

}  // namespace

std::string cleanCell(std::string text) {
    trim(text);
    if (text.size() > 2 && text[0] == kQuote) {
        // A leading doubled mark is kept as text, unless it is the escaped mark that opens a quoted content.
        const bool quoted = text[1] != kQuote || text[2] == kQuote;
        if (quoted) {
            if (text.back() != kQuote) throw Error(code::corrupted, "invalid quotation: " + text);
            text = text.substr(1, text.size() - 2);
        }
    } else if (text.size() == 2 && text[0] == kQuote) {
        text.clear();
    }
    collapseQuotes(text);
    return text;
}

CorvaneError toCorvaneError(const Error& error) {
    switch (error.code) {
        case code::openFailed:
            return CorvaneError::lumo_file_not_found_or_not_readable;
        case code::noData:
            return CorvaneError::lumo_file_empty;
        case code::corrupted:
            return CorvaneError::lumo_file_invalid_format;
        default:
            return CorvaneError::unknown;
    }
}

Row::Row(Header header, const std::vector<std::string>& cells) : header_(std::move(header)) {
    std::size_t length = 0;
    for (const auto& cell : cells) length += cell.size();
    text_.reserve(length);
    ends_.reserve(cells.size());
    for (const auto& cell : cells) {
        text_ += cell;
        ends_.push_back(text_.size());
    }
}

std::string_view Row::cell(std::size_t position) const {
    const std::size_t start = position == 0 ? 0 : ends_[position - 1];
    return std::string_view(text_).substr(start, ends_[position] - start);
}

std::pair<std::string, std::string> Row::at(std::size_t position) const {
    if (position >= ends_.size()) throw Error(code::noSuchCell, "can't return this value (doesn't exist)");
    return {(*header_)[position], std::string(cell(position))};
}

Parser::Parser(const Path& path, char delimiter) : delimiter_(delimiter) {
    parse(readFile(path), path.toString());
}

Parser Parser::fromText(std::string text, char delimiter, const std::string& name) {
    Parser parser(delimiter);
    parser.parse(std::move(text), name);
    return parser;
}

void Parser::parse(std::string content, const std::string& name) {
    // Spreadsheets start their CSV exports with a byte-order mark; it is not part of the first cell.
    if (content.starts_with(kByteOrderMark)) content.erase(0, kByteOrderMark.size());
    // Its cells become the texts of converted events and of the report, which must be UTF-8.
    if (!isUtf8(content)) throw Error(code::corrupted, "no UTF-8 in " + name);
    // The rows are made straight from the text, which is the only other copy of it that is held.
    rows_.reserve(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')));
    forEachLine(content, [this](std::string_view line) {
        if (!header_) {
            header_ = std::make_shared<const std::vector<std::string>>(splitHeader(line));
            return;
        }
        auto cells = splitRow(line);
        if (cells.size() != header_->size()) throw Error(code::corrupted, "corrupted data.");
        rows_.emplace_back(header_, cells);
    });
    if (!header_) throw Error(code::noData, "no data in " + name);
}

// The header is cut at every delimiter, quoted or not; a delimiter that ends the line opens no further cell.
std::vector<std::string> Parser::splitHeader(std::string_view line) const {
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(delimiter_, start);
        if (end == std::string_view::npos) {
            if (start < line.size()) cells.push_back(cleanCell(std::string(line.substr(start))));
            return cells;
        }
        cells.push_back(cleanCell(std::string(line.substr(start, end - start))));
        start = end + 1;
    }
}

std::vector<std::string> Parser::splitRow(std::string_view line) const {
    std::vector<std::string> cells;
    cells.reserve(header_->size());
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == kQuote) {
            quoted = !quoted;
        } else if (line[i] == delimiter_ && !quoted) {
            cells.push_back(cleanCell(std::string(line.substr(start, i - start))));
            start = i + 1;
        }
    }
    cells.push_back(cleanCell(std::string(line.substr(start))));
    return cells;
}

}  // namespace corvane::csv
