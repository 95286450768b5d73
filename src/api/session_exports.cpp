// The host's calls on the process-wide session: its lifecycle and the values it holds for every instance.

#include <algorithm>
#include <cstring>
#include <string>

#include "api/arguments.h"
#include "api/buffers.h"
#include "core/logging/log.h"
#include "core/utils/exception_guard.h"
#include "corvane/corvane.h"
#include "ingest/session/session.h"

namespace corvane::api {
namespace {

constexpr const char* kLogModule = "api";
// A session GUID as the host's 37-byte buffer takes it.
constexpr std::size_t kSessionGuidLength = 36;

}  // namespace

// The bodies of the exports. They are static rather than unnamed-namespace members so that their log lines
// name them plainly.

static void init() {
    CORVANE_LOG_SCOPE(info, "init");
    Session::getInstance();
}

static void exit() {
    // The session lives on until the library is unloaded: a host may call this and carry on.
    CORVANE_LOG_SCOPE(info, "exit");
}

static void release(void* buffer) {
    CORVANE_LOG_SCOPE(info, "release: dellocate buffer: " << pointerText(buffer));
    releaseString(buffer);
}

static void setSession(const char* sessionGuid) {
    // Events would leave out a session that is no UTF-8 while the call reported success.
    if (isNullOrEmpty(sessionGuid) || !isAcceptedText(sessionGuid, TextUse::plain)) {
        CORVANE_SLOG(error, "setSession: sessionGuid=" << shown(sessionGuid));
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "setSession: guid=" << sessionGuid);
    Session::getInstance().setSession(sessionGuid);
}

static void getSession(char* sessionGuid) {
    if (sessionGuid == nullptr) {
        CORVANE_LOG(error, "getSession: sessionGuid=(nullptr)");
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "getSession");
    const std::string guid = Session::getInstance().getSessionGuid();
    std::size_t length = std::min(guid.size(), kSessionGuidLength);
    // A cut within a character would hand out text that is no UTF-8: it goes before that character instead.
    while (length < guid.size() && length > 0 && (static_cast<unsigned char>(guid[length]) & 0xC0) == 0x80) --length;
    std::memcpy(sessionGuid, guid.data(), length);
    sessionGuid[length] = '\0';
    CORVANE_LOG(info, "getSession: returns guid=%s", sessionGuid);
}

static void setAccessToken(const char* accessToken) {
    if (accessToken == nullptr) {
        CORVANE_LOG(error, "setAccessToken: accessToken=(nullptr)");
        throw invalidArgument();
    }
    // The token goes into request headers that the host writes; it is never shown.
    if (!isAcceptedText(accessToken, TextUse::plain)) {
        CORVANE_LOG(error, "setAccessToken: accessToken is no plain UTF-8 text");
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "setAccessToken");
    Session::getInstance().setAccessToken(accessToken);
}

static void setZorProfile(const char* zorProfile) {
    if (zorProfile == nullptr) {
        CORVANE_LOG(error, "setZorProfile: zorProfile=(nullptr)");
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "setZorProfile");
    Session::getInstance().setZorProfile(zorProfile);
}

static void getVOSKData(char** pVoskJson) {
    if (pVoskJson == nullptr) {
        CORVANE_LOG(error, "getVOSKData: pVoskJson=(nullptr)");
        throw invalidArgument();
    }
    CORVANE_LOG_SCOPE(info, "getVOSKData");
    std::string data = Session::getInstance().getVOSKData();
    CORVANE_SLOG(trace, "getVOSKData: voskData=" << data);
    *pVoskJson = corvane_allocateString(data);
}

static void online() {
    CORVANE_LOG_SCOPE(info, "online");
    Session::getInstance().online();
}

static void offline() {
    CORVANE_LOG_SCOPE(info, "offline");
    Session::getInstance().offline();
}

}  // namespace corvane::api

using corvane::exceptionToCorvaneError;
namespace api = corvane::api;

int corvane_init(void) {
    return exceptionToCorvaneError([] { api::init(); });
}

int corvane_exit(void) {
    return exceptionToCorvaneError([] { api::exit(); });
}

int corvane_release(void* buffer) {
    return exceptionToCorvaneError([&] { api::release(buffer); });
}

int corvane_setSession(const char* sessionGuid) {
    return exceptionToCorvaneError([&] { api::setSession(sessionGuid); });
}

int corvane_getSession(char* sessionGuid) {
    return exceptionToCorvaneError([&] { api::getSession(sessionGuid); });
}

int corvane_setAccessToken(const char* accessToken) {
    return exceptionToCorvaneError([&] { api::setAccessToken(accessToken); });
}

int corvane_setZorProfile(const char* zorProfile) {
    return exceptionToCorvaneError([&] { api::setZorProfile(zorProfile); });
}

int corvane_getVOSKData(char** pVoskJson) {
    return exceptionToCorvaneError([&] { api::getVOSKData(pVoskJson); });
}

int corvane_online(void) {
    return exceptionToCorvaneError([] { api::online(); });
}

int corvane_offline(void) {
    return exceptionToCorvaneError([] { api::offline(); });
}
