#include "ingest/session/session.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/filesystem/filesystem.h"
#include "core/types/error.h"
#include "ingest/session/session_support.h"

namespace corvane {
namespace {

constexpr const char* kMapping = "IN_a,OUT_b\nx(.*),$1\n";
constexpr const char* kOtherMapping = "IN_a,OUT_c\nx(.*),$1\n";

class SessionLumo : public ::testing::Test {
protected:
    ~SessionLumo() override {
        std::error_code ignored;
        for (const auto& guid : {guid_, other_}) {
            std::filesystem::remove_all(getDataSubfolder(guid, false).native(), ignored);
        }
    }

    int errorOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::system_error& e) {
            return e.code().value();
        }
        return 0;
    }

    Session& session() { return fixture_.session(); }

    test::SessionFixture fixture_;
    const std::string guid_ = test::freshGuid();
    const std::string other_ = test::freshGuid();
};

TEST_F(SessionLumo, MappingIsReadAtTheFirstConversionThatFindsIt) {
    bool matched = true;
    EXPECT_EQ(errorOf([&] { session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched); }),
              static_cast<int>(CorvaneError::lumo_file_not_found_or_not_readable));

    session().setLumoMapping(guid_, kMapping);
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})");
    EXPECT_TRUE(matched);

    session().setLumoMapping(guid_, kOtherMapping);
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})")
        << "the transformer keeps the mapping it read";

    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"no"})", &matched), "{}");
    EXPECT_FALSE(matched);
    EXPECT_EQ(errorOf([&] { session().lumoToIngestSDM(guid_, "[1]", &matched); }),
              static_cast<int>(CorvaneError::invalid_json));
}

TEST_F(SessionLumo, EachConfigurationConvertsByItsOwnMapping) {
    session().setLumoMapping(guid_, kMapping);
    session().setLumoMapping(other_, kOtherMapping);
    bool matched = false;
    EXPECT_EQ(session().lumoToIngestSDM(guid_, R"({"a":"xyz"})", &matched), R"({"b":"yz"})");
    EXPECT_EQ(session().lumoToIngestSDM(other_, R"({"a":"xyz"})", &matched), R"({"c":"yz"})");
}

TEST_F(SessionLumo, BatchConversionWritesTheOutputFile) {
    session().setLumoMapping(guid_, kMapping);
    test::TempDir files;
    const auto input = files.path() / "in.csv";
    const auto output = files.path() / "out.csv";
    std::ofstream(input, std::ios::binary) << "a\nxyz\n";

    session().lumoBatchToIngestSDM(guid_, input.string(), output.string());
    std::ifstream in(output, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("yz"), std::string::npos) << text;

    EXPECT_EQ(errorOf([&] {
                  session().lumoBatchToIngestSDM(guid_, (files.path() / "missing.csv").string(), output.string());
              }),
              static_cast<int>(CorvaneError::invalid_argument));
}

}  // namespace
}  // namespace corvane
