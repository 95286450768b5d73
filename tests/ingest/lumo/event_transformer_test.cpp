#include "ingest/lumo/event_transformer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/filesystem/file.h"
#include "core/types/error.h"
#include "core/utils/regex.h"
#include "ingest/lumo/lumo_support.h"
#include "ingest/lumo/mapping_file.h"
#include "support/capture_logger.h"

namespace corvane {
namespace {

class EventTransformerTest : public ::testing::Test {
protected:
    EventTransformer transformerFor(const std::string& mapping) {
        writeMappingFile(config_.guid(), mapping);
        return EventTransformer(config_.guid());
    }

    // The converted event, or the event and whether it matched.
    static std::string convert(const EventTransformer& transformer, std::string event, bool* matched = nullptr) {
        bool ignored = false;
        transformer.transform(event, matched ? matched : &ignored);
        return event;
    }

    std::string convert(const std::string& mapping, const std::string& event, bool* matched = nullptr) {
        return convert(transformerFor(mapping), event, matched);
    }

    test::LumoConfig config_;
};

TEST_F(EventTransformerTest, StandardRuleReplacesItsInputsByItsOutputs) {
    const struct {
        const char* tmpl;
        const char* converted;
    } cases[] = {
        {"$1", R"({"c":1,"b":"yz"})"},    // a is removed, c moves into its place, b comes last
        {"$+{c}", R"({"c":1,"b":"1"})"},  // every member is a named group
        {"$2", R"({"c":1,"b":"xyz"})"},   // member groups are numbered after the rule's own
        {"$4", R"({"c":1})"},             // no such group: the output is left out
        {"$$1", R"({"c":1,"b":"$1"})"},
    };
    for (const auto& [tmpl, converted] : cases) {
        bool matched = false;
        EXPECT_EQ(convert(std::string("IN_a,OUT_b\nx(.*),") + tmpl + "\n", R"({"a":"xyz","c":1})", &matched), converted)
            << tmpl;
        EXPECT_TRUE(matched) << tmpl;
    }
}

TEST_F(EventTransformerTest, PatternsSeeValueTextsAndMissingKeysByTheRuleOptions) {
    const struct {
        const char* options;
        const char* pattern;
        const char* tmpl;
        const char* event;
        const char* converted;  // "{}": the rule did not match
    } cases[] = {
        {"", "5", "$+{k}", R"({"k":5})", R"({"o":"5"})"},
        {"", ".*", "seen", R"({"z":1})", R"({"z":1,"o":"seen"})"},
        {"", "(.*)", "$1", R"({"z":1})", R"({"z":1})"},  // a group of a key without value is unusable
        {"", "abc", "x", R"({"z":1})", "{}"},
        {"missing-key-action=skip", ".*", "x", R"({"z":1})", "{}"},
        {"missing-key-action=other", ".*", "x", R"({"z":1})", R"({"z":1,"o":"x"})"},
        {"missing-key-value=d", "(d)", "$1", R"({"z":1})", R"({"z":1,"o":"d"})"},
        {"case-sensitive-values=false", "AB(C)", "$1", R"({"z":1,"k":"abc"})", R"({"z":1,"o":"c"})"},
        {"case-sensitive-values=true", "AB(C)", "$1", R"({"z":1,"k":"abc"})", "{}"},
        {"", "AB(C)", "$1", R"({"z":1,"k":"abc"})", "{}"},
    };
    for (const auto& [options, pattern, tmpl, event, converted] : cases) {
        const auto mapping = std::string("CONFIG,IN_k,OUT_o\n") + options + "," + pattern + "," + tmpl + "\n";
        bool matched = true;
        EXPECT_EQ(convert(mapping, event, &matched), converted) << options << " " << pattern;
        EXPECT_EQ(matched, std::string(converted) != "{}") << options << " " << pattern;
    }
}

TEST_F(EventTransformerTest, AppliesEveryRuleToTheResultOfTheOnesBefore) {
    const auto transformer = transformerFor(
        "IN_a,OUT_b,IN_b,OUT_c\n"
        "(.*),[$1],,\n"
        ",,(.*),<$1>\n");
    EXPECT_EQ(convert(transformer, R"({"a":"v"})"), R"({"c":"<[v]>"})");
    // An output does not replace a member of its name: the document then holds both.
    EXPECT_EQ(convert(transformer, R"({"a":"v","c":"old"})"), R"({"c":"old","c":"<[v]>"})");
}

TEST_F(EventTransformerTest, AnswersEmptyWhenNothingMatchedAndFailsForTextThatIsNoObject) {
    bool matched = true;
    EXPECT_EQ(convert("IN_a,OUT_b\n", R"({"a":"x"})", &matched), "{}");
    EXPECT_FALSE(matched);

    const auto transformer = transformerFor("IN_a,OUT_b\n.*,y\n");
    for (const char* text : {"[1]", "5", "{", ""}) {
        std::string event = text;
        matched = true;
        try {
            transformer.transform(event, &matched);
            ADD_FAILURE() << text;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(CorvaneError::invalid_json)) << text;
        }
        EXPECT_EQ(event, "{}") << text;
        EXPECT_FALSE(matched) << text;
    }
    // A byte-order mark before the event is skipped, and numbers keep their exact value.
    EXPECT_EQ(convert(transformer, "\xEF\xBB\xBF{\"a\":1,\"n\":18446744073709551615,\"d\":0.1}"),
              R"({"d":0.1,"n":18446744073709551615,"b":"y"})");
}

TEST_F(EventTransformerTest, MemberNamesAndValuesAreOnlyData) {
    const auto transformer = transformerFor("IN_k,OUT_out\n1,$+{a>b}|$+{=x}|$+{a>(}|$+{(?<y>}|$3\n");
    bool matched = false;
    EXPECT_EQ(convert(transformer, R"({"k":"1","a>b":"v","a>(":"w","=x":"y","(?<y>":"z"})", &matched),
              R"({"(?<y>":"z","a>b":"v","a>(":"w","=x":"y","out":"v|y|w|z|w"})");
    EXPECT_TRUE(matched);

    EXPECT_EQ(convert("IN_p,OUT_q\n(.*),$1\n", R"({"p":"C:\\Users\\x"})"), R"({"q":"C:\\Users\\x"})");
}

// Such a mapping is refused when it is written (see writeMappingFile); one placed by other means is read.
TEST_F(EventTransformerTest, APatternThatDoesNotCompileFailsEachConversionThatReachesIt) {
    const auto placed = [this](const std::string& mapping) {
        std::filesystem::create_directories(config_.folder());
        test::writeBytes(config_.mappingFile(), mapping);
        return EventTransformer(config_.guid());
    };
    const auto transformer = placed("IN_a,OUT_b\nx,1\n(,2\n");
    for (int conversion = 0; conversion < 2; ++conversion) {
        std::string event = R"({"a":"x"})";
        bool matched = false;
        EXPECT_THROW(transformer.transform(event, &matched), boost::regex_error);
    }
    // A command is compiled only for use: an absent key never reaches it.
    EXPECT_EQ(convert(placed("CONFIG,IN_a\nsearch-replace-substrings=true,/(/x/\n"), R"({"b":1})"), R"({"b":1})");
}

TEST_F(EventTransformerTest, ALongValidPatternServesAsAnyOther) {
    // 40,000 characters: long enough that a backtracking search of its text gives up.
    std::string pattern;
    std::string value;
    for (int i = 0; i < 10'000; ++i) {
        pattern += "a\\?<";
        value += "a?<";
    }
    // The first rule's long pattern is reached only by an event whose a is x.
    const auto transformer = transformerFor("IN_a,IN_b,OUT_c\nx," + pattern + ",long\n(y),,$1\n");
    EXPECT_EQ(convert(transformer, R"({"a":"y"})"), R"({"c":"y"})");
    EXPECT_EQ(convert(transformer, R"({"a":"x","b":")" + value + R"("})"), R"({"c":"long"})");
}

TEST_F(EventTransformerTest, SearchAndReplaceRuleEditsValuesInPlaceAndAlwaysMatches) {
    test::CaptureLogger log;
    bool matched = false;
    EXPECT_EQ(convert("CONFIG,IN_a,IN_b,IN_c\nsearch-replace-substrings=true,/o/0/g,/x/y/,o/0\n",
                      R"({"a":"foo","n":1,"c":"c"})", &matched),
              R"({"c":"c","n":1,"a":"f00"})");
    EXPECT_TRUE(matched);
    EXPECT_EQ(log.find("skipping in-place substitution for absent key=b").size(), 1u);
    ASSERT_EQ(log.find("skipping invalid substitution command=o/0 for absent key=c").size(), 1u);
    EXPECT_EQ(log.find("skipping invalid substitution command=o/0").front().module, "event.transformer");

    EXPECT_EQ(convert("CONFIG,IN_b\nsearch-replace-substrings=true;missing-key-value=bar,/a/A/\n", R"({"n":1})"),
              R"({"n":1,"b":"bAr"})");
}

TEST_F(EventTransformerTest, NonStandardKeysRuleExcludesOrGathersTheOtherMembers) {
    const struct {
        const char* mapping;
        const char* event;
        const char* converted;
    } cases[] = {
        {"CONFIG,OUT_ctx\nnon-standard-keys=exclude,\n", R"({"event.x":1,"foo":2,"ctx":3,"user.y":4})",
         R"({"event.x":1,"ctx":3,"user.y":4})"},
        {"CONFIG,OUT_ctx\nnon-standard-keys=exclude,\n", R"({"event.x":1})", "{}"},
        {"CONFIG,OUT_ctx\nnon-standard-keys=include,x\n", R"({"event.x":1,"foo":2})",
         R"({"event.x":1,"foo":2,"ctx":{"foo":2}})"},
        {"CONFIG,OUT_p,OUT_q\nnon-standard-keys=include,x,y\n", R"({"foo":2})",
         R"({"foo":2,"p":{"foo":2},"q":{"foo":2}})"},
        {"CONFIG,OUT_ctx\nnon-standard-keys=include,x\n", R"({"foo":{"b":2},"ctx":{"foo":{"a":1}}})",
         R"({"foo":{"b":2},"ctx":{"foo":{"a":1,"b":2}}})"},
        {"CONFIG,OUT_ctx\nnon-standard-keys=include,x\n", R"({"foo":2,"ctx":5})", R"({"foo":2,"ctx":5})"},
        {"CONFIG,OUT_ctx\nnon-standard-keys=include,\n", R"({"foo":2})", "{}"},
        {"CONFIG,OUT_ctx\nnon-standard-keys=include,x\n", R"({"env.a":2})", "{}"},
        {"CONFIG,OUT_ctx\nnon-standard-keys=other;search-replace-substrings=true,x\n", R"({"foo":2})", "{}"},
    };
    for (const auto& [mapping, event, converted] : cases) {
        EXPECT_EQ(convert(mapping, event), converted) << mapping << event;
    }
}

// "include" nests the members it gathers one level deeper: a member that the library could read at its depth
// limit would come out deeper than any reader of the library takes, so such an event is refused (3) rather than
// handed out. One level less converts.
TEST_F(EventTransformerTest, IncludeRefusesToNestAMemberBeyondTheDepthThatCanBeReadBack) {
    const auto transformer = transformerFor("CONFIG,OUT_ctx\nnon-standard-keys=include,x\n");
    const auto nested = [](int levels) {
        // The root object is the first level; the member's arrays make the rest.
        return R"({"foo":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    std::string deepest = nested(256);
    EXPECT_EQ(convert(transformer, nested(255)), R"({"foo":)" + std::string(254, '[') + std::string(254, ']') +
                                                     R"(,"ctx":{"foo":)" + std::string(254, '[') +
                                                     std::string(254, ']') + "}}");
    bool matched = true;
    try {
        transformer.transform(deepest, &matched);
        ADD_FAILURE() << "converted to a text of " << deepest.size() << " bytes";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), makeError(CorvaneError::invalid_event_format).code());
    }
    EXPECT_FALSE(matched);
}

TEST_F(EventTransformerTest, ReadsTheMappingOnceWhenBuilt) {
    test::CaptureLogger log;
    const auto first = transformerFor("IN_a,OUT_b\n.*,first\n");
    EXPECT_EQ(log.find("Fetch mapping for configGuid=" + config_.guid()).size(), 1u);
    EXPECT_EQ(log.find("Update mapping for configGuid=" + config_.guid()).front().module, "mappingprovider");

    writeMappingFile(config_.guid(), "IN_a,OUT_b\n.*,second\n");
    EXPECT_EQ(convert(first, R"({"a":1})"), R"({"b":"first"})");
    EXPECT_EQ(convert(EventTransformer(config_.guid()), R"({"a":1})"), R"({"b":"second"})");

    // The session keeps its transformers by value.
    std::unordered_map<std::string, EventTransformer> kept;
    kept.emplace(config_.guid(), EventTransformer(config_.guid()));
    EXPECT_EQ(convert(kept.at(config_.guid()), R"({"a":1})"), R"({"b":"second"})");
}

TEST_F(EventTransformerTest, FailsToBuildWithoutAReadableMapping) {
    const struct {
        const char* bytes;  // nullptr: no file
        CorvaneError error;
    } cases[] = {
        {nullptr, CorvaneError::lumo_file_not_found_or_not_readable},
        {"\r\n\n", CorvaneError::lumo_file_empty},
        {"IN_a\n1,2\n", CorvaneError::lumo_file_invalid_format},
    };
    for (const auto& [bytes, error] : cases) {
        std::filesystem::remove_all(config_.folder());
        if (bytes) {
            std::filesystem::create_directories(config_.folder());
            test::writeBytes(config_.mappingFile(), bytes);
        }
        try {
            EventTransformer transformer(config_.guid());
            ADD_FAILURE() << static_cast<int>(error);
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(error));
        }
    }
}

TEST_F(EventTransformerTest, WritesTheMappingFileWholeOrNotAtAll) {
    // The folder is made on demand and the text stored as it is (line ends as the platform writes text).
    writeMappingFile(config_.guid(), "IN_a,OUT_b\n.*,y");
    auto stored = test::readBytes(config_.mappingFile());
    std::erase(stored, '\r');
    EXPECT_EQ(stored, "IN_a,OUT_b\n.*,y");
    writeMappingFile(config_.guid(), "replaced");
    EXPECT_EQ(test::readBytes(config_.mappingFile()), "replaced");

    // A write that fails at any step keeps the earlier file, and leaves no staging file behind.
    for (const auto failing : {FileOperation::open, FileOperation::write, FileOperation::sync}) {
        setFileFaultInjector([failing](FileOperation operation, const Path&, std::uint64_t) {
            return operation == failing ? std::make_error_code(std::errc::io_error) : std::error_code{};
        });
        try {
            writeMappingFile(config_.guid(), "lost");
            ADD_FAILURE() << "the write succeeded";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::error_code(CorvaneError::lumo_file_not_found_or_not_readable));
        }
        setFileFaultInjector({});
        EXPECT_EQ(test::readBytes(config_.mappingFile()), "replaced");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_.folder()), {}), 1);
    }
    // So does a rename that fails.
    std::filesystem::remove(config_.mappingFile());
    std::filesystem::create_directories(std::filesystem::path(config_.mappingFile()) / "busy");
    EXPECT_THROW(writeMappingFile(config_.guid(), "x"), std::system_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(config_.folder()), {}), 1);

    // A folder that cannot be made fails alike.
    std::filesystem::remove_all(config_.folder());
    test::writeBytes(config_.folder(), "a file where the folder belongs");
    EXPECT_THROW(writeMappingFile(config_.guid(), "x"), std::system_error);
    std::filesystem::remove(config_.folder());
}

TEST_F(EventTransformerTest, ConvertsOnManyThreadsAtOnce) {
    const auto transformer = transformerFor("IN_a,OUT_b\n(\\d+),n$1\n");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const auto n = std::to_string(t * 1000 + i);
                if (convert(transformer, R"({"a":")" + n + R"("})") != R"({"b":"n)" + n + R"("})") ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace corvane
