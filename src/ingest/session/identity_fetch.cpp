// The identity manager's requests: sending a fetch, handling its answer and retrying it.

#include <utility>

#include "core/http/http_error.h"
#include "core/http/json_responder.h"
#include "core/http/retry_wait.h"
#include "core/json/json_writer.h"
#include "core/logging/log.h"
#include "core/logging/utf8_text.h"
#include "core/transfer/executor_impl.h"
#include "core/types/error.h"
#include "ingest/event/meta_event.h"
#include "ingest/session/identity_manager.h"
#include "ingest/session/session_config_provider.h"
#include "service/clients/service_requests.h"

namespace corvane {

namespace {

bool isStatus(const std::error_code& error, int status) {
    return error == std::error_code(status, http::httpErrorCategory());
}

std::string accountTypeText(const service::oru::Profile& profile) {
    std::string text;
    const auto writer = makeJsonStringWriter(text, false);
    writer->addString("account_type", profile.account_type);
    writer->toString();
    return text;
}

}  // namespace

void IdentityManager::fetch(RequestKind kind, Generation generation) {
    http::Request request;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || isHeld(kind) || fetchOf(kind).pending) return;
        SessionConfigProvider& provider = services_.getConfigProvider();
        request = kind == RequestKind::profile
                      ? service::makeProfileRequest(provider.getIdentityUrl(environment_), accessToken_)
                      : service::makeTrackingFlagRequest(provider.getPermissionUrl(environment_), accessToken_);
    }

    transfer::ExecutorImpl executor(services_.getTransferEngine());
    auto handle = std::make_shared<transfer::RequestHandle>(request);
    handle->setResponder(
        kind == RequestKind::profile
            ? makeResponder<service::oru::Profile, service::oru::ProfileParser>(generation, handle.get())
            : makeResponder<service::vosk::TrackingFlag, service::vosk::TrackingFlagParser>(generation, handle.get()));
    const auto context = executor.createContext(request);
    handle->setContext(context);
    {
        std::lock_guard lock(mutex_);
        // A token set meanwhile has its own fetch coming; this handle goes unsent when the task returns.
        if (generation != generation_) return;
    }

    // Sent without the lock: the host may complete the request, or set a new token, from inside its send call.
    // A token change cancels the pending handle from its own thread, so the handle is published only once the
    // send has set the request up; the answer's task runs on this engine, after this one, and finds it.
    executor.execute(context, handle->responder());
    {
        std::lock_guard lock(mutex_);
        if (generation == generation_) fetchOf(kind).pending = handle;
    }
    // Otherwise a token set during the send has abandoned the request: the handle, dropped here outside the lock,
    // cancels it, and its answer belongs to the old generation.
}

template <typename T, typename Parser>
std::unique_ptr<http::Responder> IdentityManager::makeResponder(Generation generation,
                                                                transfer::RequestHandle* handle) {
    // On the thread that ends the request: no identity lock here, only the hand-over to the engine. The handle is
    // reached through a plain pointer (see RequestHandle): it lives as long as any of its callbacks runs elsewhere.
    auto onSuccess = [this, generation, handle](const T& value, const http::Response& response) {
        handle->setResponse(response);
        postResult(generation, value, response);
    };
    auto onFailure = [this, generation, handle](const std::error_code&, const http::Response& response) {
        handle->setResponse(response);
        postResult(generation, T{}, response);
    };
    return std::make_unique<http::JsonResponder<T, Parser>>(std::move(onSuccess), std::move(onFailure));
}

void IdentityManager::postResult(Generation generation, const service::oru::Profile& value,
                                 const http::Response& response) {
    engine_.schedule([this, generation, value, response] { onProfileResult(generation, value, response); });
}

void IdentityManager::postResult(Generation generation, const service::vosk::TrackingFlag& value,
                                 const http::Response& response) {
    engine_.schedule([this, generation, value, response] { onTrackingFlagResult(generation, value, response); });
}

void IdentityManager::onProfileResult(Generation generation, const service::oru::Profile& value,
                                      const http::Response& response) {
    const std::error_code error = response.error;
    const auto profile = error ? nullptr : std::make_shared<service::oru::Profile>(value);
    std::shared_ptr<transfer::RequestHandle> answered;
    bool retrying = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            CORVANE_LOG(debug, "drop profile answer for a replaced access token");
            return;
        }
        profile_ = profile;
        answered = std::move(fetchOf(RequestKind::profile).pending);
        retrying = checkAndSetupRetry(response, RequestKind::profile);
    }

    callbacks_.onProfile(profile);
    if (!error) callbacks_.onIdentityChanged();
    // A refused answer's body may be anything; the event carries it as UTF-8.
    callbacks_.onMetaEvent(makeResultEvent("ORU", error, error ? validUtf8(response.body) : accountTypeText(*profile)));
    if (error && !retrying) {
        const CorvaneError code = isStatus(error, 401) ? CorvaneError::oru_unauthorized : CorvaneError::oru_error;
        services_.reportError(static_cast<int>(code));
    }
}

void IdentityManager::onTrackingFlagResult(Generation generation, const service::vosk::TrackingFlag& value,
                                           const http::Response& response) {
    const std::error_code error = response.error;
    // Handed on to the host and in an event: a refused answer's body may be anything, they get it as UTF-8.
    const std::string body = validUtf8(response.body);
    std::shared_ptr<transfer::RequestHandle> answered;
    bool retrying = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            CORVANE_LOG(debug, "drop tracking flag answer for a replaced access token");
            return;
        }
        trackingFlag_ = error ? nullptr : std::make_shared<service::vosk::TrackingFlag>(value);
        voskData_ = body;
        answered = std::move(fetchOf(RequestKind::trackingFlag).pending);
        retrying = checkAndSetupRetry(response, RequestKind::trackingFlag);
    }

    if (!error) callbacks_.onIdentityChanged();
    callbacks_.onMetaEvent(makeResultEvent("VOSK", error, body));
    if (error && !retrying) {
        const CorvaneError code = isStatus(error, 400) ? CorvaneError::vosk_bad_request : CorvaneError::vosk_error;
        services_.reportError(static_cast<int>(code));
    }
}

bool IdentityManager::checkAndSetupRetry(const http::Response& response, RequestKind kind) {
    Fetch& state = fetchOf(kind);
    if (!state.retry) {
        const auto attempts = static_cast<int>(services_.getConfigProvider().getRetryIntervals().size());
        const Generation generation = generation_;
        state.retry = std::make_unique<http::RetryHandler>(
            attempts, 0, [this, kind, generation](const std::int64_t& proposedMs, const int& attempt) {
                return scheduleRetry(kind, generation, proposedMs, attempt);
            });
    }
    const std::error_code& error = response.error;
    // Transport, cancellation and parse failures are all transient; of the statuses only those the handler knows.
    if (error && !http::isHttpError(error)) {
        CORVANE_SLOG(info, "add retriable error=" << error.category().name() << ":" << error.value());
        state.retry->addRetriableError(error);
    }
    const bool retrying = state.retry->shouldRetry(response);
    CORVANE_SLOG(info, "will" << (retrying ? "" : " not") << " retry request error=" << error.category().name() << ":"
                              << error.value() << " body=" << response.body);
    if (!retrying) state.retry.reset();
    return retrying;
}

bool IdentityManager::scheduleRetry(RequestKind kind, Generation generation, std::int64_t proposedMs, int attempt) {
    const auto delay = http::retryWait(services_.getConfigProvider().getRetryIntervals(), proposedMs, attempt);
    CORVANE_SLOG(info, "will retry request after " << delay.count() << " milliseconds");
    retryEngine_.schedule(delay, [this, kind, generation] { doRetry(kind, generation); });
    return true;
}

void IdentityManager::doRetry(RequestKind kind, Generation generation) {
    CORVANE_LOG(info, "time to retry request");
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            CORVANE_LOG(debug, "drop retry for a replaced access token");
            return;
        }
    }
    engine_.schedule([this, kind, generation] { fetch(kind, generation); });
}

}  // namespace corvane
