/*
 * Turns the CSV text of a mapping into rules, one for each data row. The header cell of a column
 * decides whether its cells are patterns, templates, options or nothing, and the rest of that
 * header cell becomes the member key. Both entry points share mappingOf and pass parser errors
 * through raiseReadFailure.
 */
#include "ingest/lumo/mapping.h"

#include "core/logging/log.h"
#include "core/utils/string_utils.h"
#include "ingest/lumo/csv_parser.h"

namespace corvane::service::ingest {

namespace {

constexpr const char* kLogModule = "mapping";

enum class ColumnKind { options, input, output, ignored };

// Classifies a header cell; for an input or output column `cell` becomes the member key.
ColumnKind parseColumnKind(std::string& cell) {
    if (cell == "CONFIG") return ColumnKind::options;
    // Only the first underscore splits, so "IN_user_id" is an input column with the key "user_id".
    const auto underscore = cell.find('_');
    if (underscore == std::string::npos) return ColumnKind::ignored;
    const std::string prefix = cell.substr(0, underscore);
    cell.erase(0, underscore + 1);
    if (prefix == "IN") return ColumnKind::input;
    if (prefix == "OUT") return ColumnKind::output;
    return ColumnKind::ignored;
}

// Entries `name=value` separated by ';'; a backslash makes the next character literal.
void parseConfigCell(std::unordered_map<std::string, std::string>& options, const std::string& cell) {
    for (const auto& entry : tokenize(cell, ';', '\\')) {
        // Only the first equals sign splits: "a=1;b=x=y" gives a the value "1" and b the value
        // "x=y". An entry with no equals sign or no name is skipped.
        const auto equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        // Of equal names the last one wins, also across several CONFIG cells of a row, since they
        // fill the same map.
        options.insert_or_assign(entry.substr(0, equals), entry.substr(equals + 1));
    }
}

void buildRule(std::vector<MappingRule>& rules, const csv::Row& row) {
    MappingRule rule;
    for (std::size_t i = 0; i < row.size(); ++i) {
        auto [column, cell] = row.at(i);
        if (cell.empty()) continue;
        switch (parseColumnKind(column)) {
            case ColumnKind::input:
                rule.in.emplace_back(std::move(column), std::move(cell));
                break;
            case ColumnKind::output:
                rule.out.emplace_back(std::move(column), std::move(cell));
                break;
            case ColumnKind::options:
                parseConfigCell(rule.options, cell);
                break;
            case ColumnKind::ignored:
                break;
        }
    }
    // Must be taken before the move below, which empties the rule.
    rule.inCount = rule.in.size();
    // A row with only empty cells still gives a rule, so rule indexes keep matching the rows, as
    // the rule numbers in the batch report need.
    rules.push_back(std::move(rule));
}

Mapping mappingOf(const csv::Parser& parser) {
    Mapping loaded;
    // A copy, because parseColumnKind cuts the prefix off in place.
    for (auto column : parser.header()) {
        const auto kind = parseColumnKind(column);
        if (kind == ColumnKind::input) {
            loaded.inKeys.push_back(std::move(column));
        } else if (kind == ColumnKind::output) {
            loaded.outKeys.push_back(std::move(column));
        }
    }
    for (const auto& row : parser.rows()) buildRule(loaded.rules, row);
    return loaded;
}

// Being noreturn, it lets mappingFromText end in its catch block without a return value.
[[noreturn]] void raiseReadFailure(const csv::Error& e) {
    CORVANE_SLOG(error, "code: " << e.code << " " << e.what());
    throw makeError(csv::toCorvaneError(e));
}

}  // namespace

void loadFrom(const Path& path, Mapping& mapping) {
    mapping = Mapping{};
    CORVANE_LOG(info, "loading mapping from %s", path.toString().c_str());
    try {
        // Assigned only once the whole file has been read, so a failure never leaves half a
        // mapping.
        mapping = mappingOf(csv::Parser(path, ','));
    } catch (const csv::Error& e) {
        raiseReadFailure(e);
    }
}

Mapping mappingFromText(const std::string& text) {
    try {
        return mappingOf(csv::Parser::fromText(text, ',', "the mapping"));
    } catch (const csv::Error& e) {
        raiseReadFailure(e);
    }
}

}  // namespace corvane::service::ingest
