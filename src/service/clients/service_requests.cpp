#include "service/clients/service_requests.h"

#include <string_view>
#include <utility>

#include "service/config/service_hosts.h"

namespace corvane::service {
namespace {

// Exactly one '/' between the two unless the base brings more; nothing else is normalised or escaped.
std::string joinUrl(std::string base, std::string_view path) {
    if (!base.ends_with('/')) base += '/';
    if (path.starts_with('/')) path.remove_prefix(1);
    base += path;
    return base;
}

http::Request makeGetRequest(std::string url) {
    http::Request request;
    request.url = std::move(url);
    request.method = http::Method::GET;
    return request;
}

}  // namespace

std::string ingestBaseUrl(Environment environment) {
    return "https://" + config::ingestServiceHost(environment);
}

std::string ingestUrl(const std::string& baseUrl) {
    return joinUrl(baseUrl, "ingest");
}

http::Request makeIngestRequest(const std::string& url, std::string body, bool gzip) {
    http::Request request;
    request.url = url;
    request.method = http::Method::POST;
    request.body = std::move(body);
    request.setHeader("content-type", "application/json");
    if (gzip) request.setHeader("content-encoding", "gzip");
    return request;
}

http::Request addApiKeyHeader(http::Request request, const ingest::Credentials& credentials) {
    request.setHeader("x-api-key", credentials.apiKey);
    return request;
}

http::Request makeProfileRequest(const std::string& identityBaseUrl, std::string accessToken) {
    http::Request request = makeGetRequest(joinUrl(identityBaseUrl, "oru/profile"));
    request.setHeader("Authorization", "Bearer " + std::move(accessToken));
    return request;
}

http::Request makeTrackingFlagRequest(const std::string& permissionBaseUrl, std::string accessToken) {
    http::Request request = makeGetRequest(joinUrl(permissionBaseUrl, "fetch_user_tracking_flag"));
    request.setHeader("Access-Token", std::move(accessToken));
    return request;
}

}  // namespace corvane::service
