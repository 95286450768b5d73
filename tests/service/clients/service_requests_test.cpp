#include <gtest/gtest.h>

#include <string>

#include "service/clients/service_requests.h"
#include "service/config/service_hosts.h"

using corvane::Environment;
using corvane::http::Method;
using corvane::http::Request;

namespace {

std::string header(const Request& request, const std::string& name) {
    const auto found = request.headers.find(name);
    return found != request.headers.end() ? found->second : "(absent)";
}

}  // namespace

TEST(ServiceRequests, IngestUrlPerEnvironment) {
    namespace config = corvane::service::config;
    const std::string stage = config::ingestServiceHost(Environment::stage);
    const std::string prod = config::ingestServiceHost(Environment::prod);
    ASSERT_NE(stage, prod);
    using corvane::service::ingestBaseUrl;
    using corvane::service::ingestUrl;
    EXPECT_EQ(ingestUrl(ingestBaseUrl(Environment::stage)), "https://" + stage + "/ingest");
    EXPECT_EQ(ingestUrl(ingestBaseUrl(Environment::prod)), "https://" + prod + "/ingest");
    EXPECT_EQ(ingestBaseUrl(static_cast<Environment>(7)), "https://" + prod);
}

TEST(ServiceRequests, JoinsBaseAndPathWithOneSlash) {
    const struct {
        const char* base;
        const char* profileUrl;
    } cases[] = {
        {"https://id.example", "https://id.example/oru/profile"},
        {"https://id.example/", "https://id.example/oru/profile"},
        {"https://id.example/v2", "https://id.example/v2/oru/profile"},
        {"https://id.example//", "https://id.example//oru/profile"},
        {"http://localhost:8080/base?x=1", "http://localhost:8080/base?x=1/oru/profile"},
    };
    for (auto [base, profileUrl] : cases) {
        EXPECT_EQ(corvane::service::makeProfileRequest(base, "t").url, profileUrl) << base;
    }
    EXPECT_EQ(corvane::service::makeTrackingFlagRequest("https://perm.example/", "t").url,
              "https://perm.example/fetch_user_tracking_flag");
    EXPECT_EQ(corvane::service::ingestUrl("https://in.example/"), "https://in.example/ingest");
}

TEST(ServiceRequests, IngestPostCarriesBodyTypeEncodingAndApiKey) {
    const std::string gzipped("\x1f\x8b\x08\0rest", 8);
    for (const bool gzip : {false, true}) {
        corvane::service::ingest::Credentials credentials{"a-fresh-guid", "", "the-api-key"};
        const Request request = corvane::service::addApiKeyHeader(
            corvane::service::makeIngestRequest("https://in.example/ingest", gzipped, gzip), credentials);
        EXPECT_EQ(request.method, Method::POST);
        EXPECT_EQ(request.url, "https://in.example/ingest");
        EXPECT_EQ(request.body, gzipped);
        EXPECT_EQ(header(request, "content-type"), "application/json");
        EXPECT_EQ(header(request, "Content-Encoding"), gzip ? "gzip" : "(absent)");
        EXPECT_EQ(header(request, "X-API-Key"), "the-api-key");
        // Names go out as written.
        std::string names;
        for (const auto& entry : request.headers) names += entry.first + " ";
        EXPECT_EQ(names, gzip ? "content-encoding content-type x-api-key " : "content-type x-api-key ");
    }
    const Request keyless =
        corvane::service::addApiKeyHeader(corvane::service::makeIngestRequest("u", "{}", false), {});
    EXPECT_EQ(header(keyless, "x-api-key"), "");
}

TEST(ServiceRequests, IdentityRequestsCarryTheToken) {
    const struct {
        Request request;
        const char* name;
        const char* value;
    } cases[] = {
        {corvane::service::makeProfileRequest("https://id.example", "tok"), "Authorization", "Bearer tok"},
        {corvane::service::makeProfileRequest("https://id.example", ""), "Authorization", "Bearer "},
        {corvane::service::makeTrackingFlagRequest("https://perm.example", "tok"), "Access-Token", "tok"},
        {corvane::service::makeTrackingFlagRequest("https://perm.example", "Bearer x"), "Access-Token", "Bearer x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.request.method, Method::GET);
        EXPECT_TRUE(c.request.body.empty());
        ASSERT_EQ(c.request.headers.size(), 1u);
        EXPECT_EQ(c.request.headers.begin()->first, c.name);
        EXPECT_EQ(c.request.headers.begin()->second, c.value);
    }
}
