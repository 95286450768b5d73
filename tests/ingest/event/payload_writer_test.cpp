#include "ingest/event/payload_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ingest/event/batch_body.h"

namespace corvane {
namespace {

std::string written(const std::string& start, const std::function<void(PayloadWriter&)>& calls, bool pretty = false) {
    std::string target = start;
    PayloadWriter writer(target, pretty);
    calls(writer);
    writer.write();
    return target;
}

TEST(PayloadWriter, AppendsStringMembersToWhatTheTargetHolds) {
    const struct {
        std::string start;
        std::string expected;
    } cases[] = {
        {"", R"({"project":"p"})"},
        {"not json", R"({"project":"p"})"},
        {R"({"a":"1"})", R"({"a":"1","project":"p"})"},
        // A setter never looks for a member of the same name.
        {R"({"project":"x"})", R"({"project":"x","project":"p"})"},
    };
    for (const auto& [start, expected] : cases) {
        EXPECT_EQ(written(start, [](PayloadWriter& w) { w.project("p"); }), expected) << start;
    }
    EXPECT_EQ(written("", [](PayloadWriter&) {}), "{}");
}

TEST(PayloadWriter, LeavesOutEmptyTextsAndMapsButWritesEveryEntryOfAMap) {
    EXPECT_EQ(written("",
                      [](PayloadWriter& w) {
                          w.project("").eventType("").entityDevice({}).entityZor({}).object("x", {});
                          w.entityConfig({{"guid", ""}});
                      }),
              R"({"entity.config":{"guid":""}})");
}

TEST(PayloadWriter, WritesEachStandardKey) {
    using Setter = PayloadWriter& (PayloadWriter::*)(const std::string&);
    const struct {
        Setter setter;
        const char* key;
    } strings[] = {
        {&PayloadWriter::project, "project"},
        {&PayloadWriter::environment, "environment"},
        {&PayloadWriter::ingesttype, "ingesttype"},
        {&PayloadWriter::time, "time"},
        {&PayloadWriter::eventDeviceGuid, "event.device_guid"},
        {&PayloadWriter::sourceDevice, "source.device"},
        {&PayloadWriter::sourcePlatform, "source.platform"},
        {&PayloadWriter::sourceOsVersion, "source.os_version"},
        {&PayloadWriter::eventCategory, "event.category"},
        {&PayloadWriter::eventSessionGuid, "event.session_guid"},
        {&PayloadWriter::eventDtsEnd, "event.dts_end"},
        {&PayloadWriter::eventGuid, "event.guid"},
        {&PayloadWriter::eventLanguage, "event.language"},
        {&PayloadWriter::eventOffline, "event.offline"},
        {&PayloadWriter::eventUserAgent, "event.user_agent"},
        {&PayloadWriter::eventWorkflow, "event.workflow"},
        {&PayloadWriter::eventSubcategory, "event.subcategory"},
        {&PayloadWriter::eventType, "event.type"},
        {&PayloadWriter::eventSubtype, "event.subtype"},
        {&PayloadWriter::eventCount, "event.count"},
        {&PayloadWriter::eventValue, "event.value"},
        {&PayloadWriter::eventErrorType, "event.error_type"},
        {&PayloadWriter::eventErrorCode, "event.error_code"},
        {&PayloadWriter::eventErrorDesc, "event.error_desc"},
        {&PayloadWriter::contextGuid, "context.guid"},
        {&PayloadWriter::contextInit, "context.init"},
        {&PayloadWriter::contextParams, "context.params"},
        {&PayloadWriter::envApiName, "env.api.name"},
        {&PayloadWriter::envApiVersion, "env.api.version"},
        {&PayloadWriter::envComName, "env.com.name"},
        {&PayloadWriter::envComVersion, "env.com.version"},
        {&PayloadWriter::eventContextGuid, "event.context_guid"},
        {&PayloadWriter::eventIp, "event.ip"},
        {&PayloadWriter::eventOrgGuid, "event.org_guid"},
        {&PayloadWriter::eventReferrer, "event.referrer"},
        {&PayloadWriter::eventUrl, "event.url"},
        {&PayloadWriter::eventUserGuid, "event.user_guid"},
        {&PayloadWriter::expCampaignId, "exp.campaign_id"},
        {&PayloadWriter::expVariationId, "exp.variation_id"},
        {&PayloadWriter::sourceAppStoreId, "source.app_store_id"},
        {&PayloadWriter::sourceClientId, "source.client_id"},
        {&PayloadWriter::sourceName, "source.name"},
        {&PayloadWriter::sourceVersion, "source.version"},
        {&PayloadWriter::userServiceCode, "user.service_code"},
        {&PayloadWriter::userServiceLevel, "user.service_level"},
        {&PayloadWriter::userServiceStatus, "user.service_status"},
    };
    for (const auto& [setter, key] : strings) {
        EXPECT_EQ(written("", [setter = setter](PayloadWriter& w) { (w.*setter)("8"); }),
                  std::string("{\"") + key + "\":\"8\"}");
    }

    using ObjectSetter = PayloadWriter& (PayloadWriter::*)(const StringMap&);
    const struct {
        ObjectSetter setter;
        const char* key;
    } objects[] = {
        {&PayloadWriter::entityDatasdk, "entity.datasdk"}, {&PayloadWriter::entityDevice, "entity.device"},
        {&PayloadWriter::entitySource, "entity.source"},   {&PayloadWriter::entityEnv, "entity.env"},
        {&PayloadWriter::entityZor, "entity.zor"},         {&PayloadWriter::entityConfig, "entity.config"},
    };
    for (const auto& [setter, key] : objects) {
        EXPECT_EQ(written("",
                          [setter = setter](PayloadWriter& w) {
                              (w.*setter)({{"k", "v"}});
                          }),
                  std::string("{\"") + key + "\":{\"k\":\"v\"}}");
    }
}

TEST(PayloadWriter, WritesTheIdentityProfile) {
    EXPECT_EQ(written("", [](PayloadWriter& w) { w.entityOru({}); }),
              R"({"entity.oru":{"accounttype":"","mrkt_perm":"","mrkt_perm_email":""},"event.user_guid":""})");

    service::oru::Profile profile;
    profile.account_type = "adult";
    profile.preferred_languages = {"de-DE", "en-US"};
    profile.serviceAccounts = {{"i1", "code1", "gold", "active"}, {"i2", "code2", "free", "ended"}};
    profile.userId = "u1";
    profile.mrktPerm = "yes";
    profile.mrktPermEmail = "";
    EXPECT_EQ(written("", [&](PayloadWriter& w) { w.entityOru(profile); }),
              R"({"entity.oru":{"accounttype":"adult","lang":"de-DE","service_code":"code1","service_level":"gold",)"
              R"("service_status":"active","mrkt_perm":"yes","mrkt_perm_email":""},"event.user_guid":"u1",)"
              R"("user.service_code":"code1","user.service_level":"gold","user.service_status":"active"})");
}

TEST(PayloadWriter, IndentsByFourBlanksWhenPretty) {
    EXPECT_EQ(written(
                  "",
                  [](PayloadWriter& w) {
                      w.project("p").entityEnv({{"a", "b"}});
                  },
                  true),
              "{\n    \"project\": \"p\",\n    \"entity.env\": {\n        \"a\": \"b\"\n    }\n}");
}

TEST(PayloadWriter, WritesFlagsAsText) {
    EXPECT_EQ(boolToString(true), "true");
    EXPECT_EQ(boolToString(false), "false");
}

TEST(BatchBody, JoinsStoredEventsAsTheyAre) {
    EXPECT_EQ(buildBatchBody({}), "{\"events\":[\n]}");
    EXPECT_EQ(buildBatchBody({}).size(), 14u);
    EXPECT_EQ(buildBatchBody({"{}"}), "{\"events\":[\n{}\n]}");
    EXPECT_EQ(buildBatchBody({R"({"a":1})", R"({ "b" : "\u00e9" })"}),
              "{\"events\":[\n{\"a\":1},\n{ \"b\" : \"\\u00e9\" }\n]}");
}

}  // namespace
}  // namespace corvane
