#pragma once

#include <string>

#include "core/http/request.h"
#include "core/types/enums.h"

namespace corvane::service {

namespace ingest {

// What a pipeline signs one ingest post with. Only the API key goes on the wire.
struct Credentials {
    std::string guid;  // fresh for each post
    std::string token;
    std::string apiKey;
};

}  // namespace ingest

// "https://" and the built-in ingest host of the environment: stage's for Environment::stage, prod's otherwise.
std::string ingestBaseUrl(Environment environment);
std::string ingestUrl(const std::string& baseUrl);

// A POST of the JSON batch `body`, which must already be gzip-compressed when `gzip` is set.
http::Request makeIngestRequest(const std::string& url, std::string body, bool gzip);
http::Request addApiKeyHeader(http::Request request, const ingest::Credentials& credentials);

// The GETs of the user's profile and tracking flag. A base URL starts with its scheme.
http::Request makeProfileRequest(const std::string& identityBaseUrl, std::string accessToken);
http::Request makeTrackingFlagRequest(const std::string& permissionBaseUrl, std::string accessToken);

}  // namespace corvane::service
