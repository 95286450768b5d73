// The host's lumo conversions: the mapping file of a configuration, and events converted one at a time or as a
// whole CSV file.

#include <string>

#include "api/arguments.h"
#include "api/buffers.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "corvane/corvane.h"
#include "ingest/session/session.h"

namespace corvane::api {
namespace {

constexpr const char* kLogModule = "api";

}  // namespace

// The bodies of the exports. They are static rather than unnamed-namespace members so that their log lines
// name them plainly.

// The conversions pass an empty GUID on, as the mapping of the data folder itself.
static bool isUsableGuid(const char* configGuid) {
    return *configGuid == '\0' || isConfigGuid(configGuid);
}

static void setLumoMapping(const char* configGuid, const char* lumoCsv) {
    if (!isConfigGuid(configGuid)) {
        CORVANE_SLOG(error, "setLumoMapping: configGuid=" << shown(configGuid));
        throw invalidArgument();
    }
    if (isNullOrEmpty(lumoCsv)) {
        CORVANE_SLOG(error, "setLumoMapping: lumoCsv=" << shown(lumoCsv));
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "setLumoMapping: configGuid=" << configGuid);
    Session::getInstance().setLumoMapping(configGuid, lumoCsv);
}

static int lumoToIngestSDM(const char* configGuid, const char* inputJson, char** pOutputJson) {
    if (configGuid == nullptr || !isUsableGuid(configGuid)) {
        CORVANE_SLOG(error, "lumoToIngestSDM: configGuid=" << shown(configGuid));
        throw invalidArgument();
    }
    if (inputJson == nullptr) {
        CORVANE_LOG(error, "lumoToIngestSDM: inputJson=(nullptr)");
        throw invalidArgument();
    }
    if (pOutputJson == nullptr) {
        CORVANE_LOG(error, "lumoToIngestSDM: pOutputJson=(nullptr)");
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "lumoToIngestSDM: inputJson=" << inputJson);
    bool matched = false;
    std::string output = Session::getInstance().lumoToIngestSDM(configGuid, inputJson, &matched);
    CORVANE_SLOG(trace, "lumoToIngestSDM: ingestJson=" << output);
    // Handed out also when nothing matched ("{}"): the host releases every buffer it receives.
    *pOutputJson = corvane_allocateString(output);
    return matched ? 0 : static_cast<int>(CorvaneError::lumo_no_rule_matched);
}

static void lumoBatchToIngestSDM(const char* configGuid, const char* inCsvPath, const char* outCsvPath) {
    // The lines carry the single-event export's name, as they always have.
    if (configGuid == nullptr || !isUsableGuid(configGuid)) {
        CORVANE_SLOG(error, "lumoToIngestSDM: configGuid=" << shown(configGuid));
        throw invalidArgument();
    }
    // The paths name files.
    if (inCsvPath == nullptr || !isAcceptedText(inCsvPath, TextUse::plain)) {
        CORVANE_SLOG(error, "lumoToIngestSDM: inCsvPath=" << shown(inCsvPath));
        throw invalidArgument();
    }
    if (outCsvPath == nullptr || !isAcceptedText(outCsvPath, TextUse::plain)) {
        CORVANE_SLOG(error, "lumoToIngestSDM: outCsvPath=" << shown(outCsvPath));
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "lumoToIngestSDM: inCsvPath=" << inCsvPath);
    Session::getInstance().lumoBatchToIngestSDM(configGuid, inCsvPath, outCsvPath);
}

}  // namespace corvane::api

using corvane::exceptionToCorvaneError;
namespace api = corvane::api;

int corvane_setLumoMapping(const char* configGuid, const char* lumoCsv) {
    return exceptionToCorvaneError([&] { api::setLumoMapping(configGuid, lumoCsv); });
}

int corvane_lumoToIngestSDM(const char* configGuid, const char* inputJson, char** pOutputJson) {
    return exceptionToCorvaneError([&] { return api::lumoToIngestSDM(configGuid, inputJson, pOutputJson); });
}

int corvane_lumoBatchToIngestSDM(const char* configGuid, const char* inCsvPath, const char* outCsvPath) {
    return exceptionToCorvaneError([&] { api::lumoBatchToIngestSDM(configGuid, inCsvPath, outCsvPath); });
}
