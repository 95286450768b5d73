// The batch conversion: every row of an input CSV file is one event; the output CSV file shows each row beside
// every rule that matched it and the values the rules produced.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <rapidjson/document.h>

#include "core/filesystem/file.h"
#include "core/filesystem/replace_file.h"
#include "core/json/json_read_guard.h"
#include "core/json/json_utils.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "ingest/lumo/csv_parser.h"
#include "ingest/lumo/event_transformer.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "event.transformer";

using service::ingest::Mapping;
using service::ingest::MappingRule;

// A cell that holds the separator or a line break, or that begins with a quotation mark, is quoted with its
// quotation marks doubled, so that it reads back as one cell; any other text is written as it is.
std::string escapeCsvCell(std::string text) {
    const bool quote = text.find_first_of(",\r\n") != std::string::npos || text.starts_with('"');
    if (!quote) return text;
    std::string escaped = "\"";
    for (char c : text) {
        if (c == '"') escaped += '"';
        escaped += c;
    }
    return escaped + '"';
}

std::vector<csv::Row> parseInCsv(const Path& path, std::vector<std::string>& header) {
    CORVANE_SLOG(info, "Parse input csv: " << path.toString());
    try {
        csv::Parser parser(path, ',');
        header = parser.header();
        return parser.takeRows();
    } catch (const csv::Error& e) {
        // Where nothing is, the input is missing. Anything that is there but cannot be read as a file, a device's
        // name or a pipe that a program serves included, is the reader's failure to open it.
        if (e.code == csv::code::openFailed && e.cause == std::errc::no_such_file_or_directory) {
            CORVANE_SLOG(error, "file not found; inCsvPath: " << path.toString());
            throw makeError(CorvaneError::invalid_argument, "input file not found");
        }
        CORVANE_SLOG(error, "code: " << e.code << " " << e.what());
        throw makeError(csv::toCorvaneError(e));
    }
}

// For each column, whether it is the first of its name: of two equal column names the first one counts.
std::vector<bool> firstOfTheirName(const std::vector<std::string>& header) {
    std::unordered_set<std::string_view> seen;
    std::vector<bool> first;
    first.reserve(header.size());
    for (const auto& name : header) first.push_back(seen.insert(name).second);
    return first;
}

// The row as an object of string members, in column order, one for each name.
void rowToDocument(const csv::Row& row, const std::vector<std::string>& header, const std::vector<bool>& counted,
                   rapidjson::Document& document) {
    document.SetObject();
    auto& allocator = document.GetAllocator();
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (!counted[i]) continue;
        const auto cell = row.cell(i);
        document.AddMember(
            rapidjson::Value(header[i].data(), static_cast<rapidjson::SizeType>(header[i].size()), allocator),
            rapidjson::Value(cell.data(), static_cast<rapidjson::SizeType>(cell.size()), allocator), allocator);
    }
}

class TransformBatchWriter {
public:
    TransformBatchWriter(const Path& output, const Mapping& mapping, const std::vector<std::string>& inputHeader)
        : path_(output), mapping_(mapping), inputHeader_(inputHeader) {
        // A pipe is refused as the file that was opened, so that none waits for its reader.
        if (out_.open(output, File::Mode::writeOutput)) {
            CORVANE_SLOG(error, "file not opened; outCsvPath: " << output.toString());
            throw makeError(CorvaneError::invalid_argument, "output file not opened");
        }
    }

    void writeHeader() {
        std::vector<std::string> cells = inputHeader_;
        cells.emplace_back();
        cells.emplace_back("CONFIG");
        for (const auto& key : mapping_.inKeys) cells.push_back("IN_" + key);
        for (const auto& key : mapping_.outKeys) cells.push_back("OUT_" + key);
        cells.emplace_back();
        cells.insert(cells.end(), mapping_.outKeys.begin(), mapping_.outKeys.end());
        cells.insert(cells.end(), inputHeader_.begin(), inputHeader_.end());

        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line += ',';
            line += escapeCsvCell(cells[i]);
        }
        writeLine(line);
    }

    // The input cells (only for the first rule that matched the row), the rule's number, options, patterns and
    // templates, and the document's values after the rule.
    void writeMatchedRow(const rapidjson::Document& document, const csv::Row& row, const MappingRule& rule,
                         std::size_t number, bool first) {
        std::string line = inputCells(row, first);
        line += std::to_string(number) + ',';
        line += escapeCsvCell(optionsText(rule)) + ',';
        appendColumnCells(line, rule.in, mapping_.inKeys);
        appendColumnCells(line, rule.out, mapping_.outKeys);
        appendValues(line, document);
        writeLine(line);
    }

    // The input cells, empty rule cells, and the document's values as the rules left it.
    void writeUnmatchedRow(const rapidjson::Document& document, const csv::Row& row) {
        std::string line = inputCells(row, true);
        line += ',';
        line.append(1 + mapping_.inKeys.size() + mapping_.outKeys.size(), ',');
        appendValues(line, document);
        writeLine(line);
    }

private:
    std::string inputCells(const csv::Row& row, bool withText) const {
        if (!withText) return std::string(row.size(), ',');
        std::string cells;
        for (std::size_t i = 0; i < row.size(); ++i) cells += escapeCsvCell(std::string(row.cell(i))) + ',';
        return cells;
    }

    static std::string optionsText(const MappingRule& rule) {
        std::string text;
        for (const auto& [name, value] : rule.options) {
            if (!text.empty()) text += ';';
            text += name;
            text += '=';
            text += value;
        }
        return text;
    }

    // One cell per column key: the rule's cell for that column when it has one. The rule's pairs follow the
    // header's column order, so a single walk puts each under its column.
    static void appendColumnCells(std::string& line, const std::vector<std::pair<std::string, std::string>>& pairs,
                                  const std::vector<std::string>& keys) {
        auto pair = pairs.begin();
        for (const auto& key : keys) {
            if (pair != pairs.end() && pair->first == key) {
                line += escapeCsvCell(pair->second);
                ++pair;
            }
            line += ',';
        }
    }

    // The separator cell, then the value of each OUT key and of each input column, empty where no member is.
    void appendValues(std::string& line, const rapidjson::Document& document) const {
        // The first member of each name, found in one pass over the members.
        std::unordered_map<std::string_view, const rapidjson::Value*> members;
        members.reserve(document.MemberCount());
        for (const auto& member : document.GetObject()) {
            members.try_emplace(std::string_view(member.name.GetString(), member.name.GetStringLength()),
                                &member.value);
        }
        const auto appendValue = [&](const std::string& name) {
            line += ',';
            const auto member = members.find(name);
            if (member != members.end()) line += escapeCsvCell(jsonValueToString(*member->second));
        };
        for (const auto& key : mapping_.outKeys) appendValue(key);
        for (const auto& column : inputHeader_) appendValue(column);
    }

    // Each line goes to the system at once, so what was written stays in the file when a later row fails.
    void writeLine(const std::string& line) {
        // A pattern matches bytes, so a group may end inside a character; half of one is written nowhere.
        if (!isUtf8(line)) {
            CORVANE_SLOG(error, "a converted value is not UTF-8: a rule cuts a character in two; outCsvPath: "
                                    << path_.toString());
            throw makeError(CorvaneError::invalid_event_format, "a converted value is not UTF-8");
        }
        // As a text stream of the platform writes it, line breaks inside a quoted cell included.
        const std::string text = platform::withTextLineEnds(line + '\n');
        if (out_.write(written_, text.data(), text.size())) {
            CORVANE_SLOG(error, "file not written; outCsvPath: " << path_.toString());
            throw makeError(CorvaneError::unknown, "output file not written");
        }
        written_ += text.size();
    }

    const Path& path_;
    const Mapping& mapping_;
    const std::vector<std::string>& inputHeader_;
    File out_;
    std::uint64_t written_ = 0;
};

}  // namespace

void EventTransformer::transformBatch(const Path& input, const Path& output) const {
    const auto compiled = provider_->current();
    const auto& mapping = compiled->mapping();
    std::vector<std::string> header;
    const auto rows = parseInCsv(input, header);

    const auto counted = firstOfTheirName(header);

    TransformBatchWriter writer(output, mapping, header);
    writer.writeHeader();
    for (const auto& row : rows) {
        rapidjson::Document document;
        rowToDocument(row, header, counted, document);
        bool matched = false;
        for (std::size_t rule = 0; rule < compiled->ruleCount(); ++rule) {
            if (!compiled->applyRule(document, rule)) continue;
            writer.writeMatchedRow(document, row, mapping.rules[rule], rule + 1, !matched);
            matched = true;
        }
        if (!matched) writer.writeUnmatchedRow(document, row);
    }
}

}  // namespace corvane
