#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/http/responder.h"
#include "core/http/response.h"
#include "core/http/retry_handler.h"
#include "core/transfer/request_handle.h"
#include "core/types/enums.h"
#include "core/utils/task_engine.h"
#include "ingest/session/identity_services.h"
#include "ingest/session/identity_source.h"
#include "service/clients/profile.h"
#include "service/clients/tracking_flag.h"

namespace corvane {

// Fetches the user's identity profile and tracking flag with the host's access token, keeps them until the token
// changes, and retries a failed fetch for as long as its failure is transient. Every answer becomes an "ORU"
// (profile) or "VOSK" (tracking flag) result event; a failure that is not retried hands a host error code to
// the Session. The environment of the first fetch with a token serves the whole process.
//
// Each access token opens a generation. Fetches, answers and retries carry the generation they were made in and
// do nothing once the token has changed, so what was fetched for one user never labels or gates another's
// events, and the new token is fetched as soon as it is asked for.
//
// The host's send and cancel callbacks, and the owner's callbacks, are never called with the lock held, so the
// host may set a new token from inside any of them.
class IdentityManager final : public IdentitySource {
public:
    // `services` outlives the identity manager.
    explicit IdentityManager(IdentityServices& services);
    // Drops queued and waiting work, then abandons the requests in flight.
    ~IdentityManager() override;
    IdentityManager(const IdentityManager&) = delete;
    IdentityManager& operator=(const IdentityManager&) = delete;

    // Called once, before the first fetchInfo.
    void setCallbacks(Callbacks callbacks) override;

    // Every call, also one with the token already held, abandons the requests in flight and the retries, drops
    // the profile, the tracking flag and the VOSK data, and reports the dropped profile.
    void setAccessToken(std::string token) override;
    bool hasAccessToken() override;

    // Posts the fetches that are missing, unless a retry waits. The answer tells what was held at the call:
    // no error once the profile (and, unless `skipVosk`, the tracking flag) is held; operation_not_supported
    // without a token, and operation_in_progress otherwise.
    std::error_code fetchInfo(bool skipVosk, Environment environment) override;

    // The tracking flag is "PII" and the profile's account type is in the allow list.
    bool isPiiTrackingAllowed() override;

    // fetchInfo, the permission and the profile held, all under one lock.
    View fetchView(bool skipVosk, Environment environment) override;

    // The body of the last tracking-flag answer, good or bad; empty after a token change.
    std::string getVoskData() override;

private:
    static constexpr const char* kLogModule = "identitymanager";

    enum class RequestKind : int { profile = 0, trackingFlag = 1 };
    using Generation = std::uint64_t;

    // The state of one of the two fetches.
    struct Fetch {
        // Present from a failed answer that is retried until the answer that ends the sequence.
        std::unique_ptr<http::RetryHandler> retry;
        // The request in flight, until its answer is handled or the token changes.
        std::shared_ptr<transfer::RequestHandle> pending;
    };

    // Tasks on `engine_`.
    void fetch(RequestKind kind, Generation generation);
    void onProfileResult(Generation generation, const service::oru::Profile& value, const http::Response& response);
    void onTrackingFlagResult(Generation generation, const service::vosk::TrackingFlag& value,
                              const http::Response& response);
    // Task on `retryEngine_`.
    void doRetry(RequestKind kind, Generation generation);

    // The responder of one request: its closures store the answer in the handle and post the result task.
    template <typename T, typename Parser>
    std::unique_ptr<http::Responder> makeResponder(Generation generation, transfer::RequestHandle* handle);
    void postResult(Generation generation, const service::oru::Profile& value, const http::Response& response);
    void postResult(Generation generation, const service::vosk::TrackingFlag& value, const http::Response& response);

    // With `mutex_` held.
    std::error_code fetchInfoLocked(bool skipVosk, Environment environment);
    Fetch& fetchOf(RequestKind kind) { return fetches_[static_cast<std::size_t>(kind)]; }
    bool isHeld(RequestKind kind) const;
    bool isRetrying() const;
    bool checkAndSetupRetry(const http::Response& response, RequestKind kind);
    bool scheduleRetry(RequestKind kind, Generation generation, std::int64_t proposedMs, int attempt);

    IdentityServices& services_;
    Callbacks callbacks_;

    // Runs the fetch and result tasks one at a time.
    TaskEngine engine_{TaskEngine::Kind::serial};
    // Takes only the delayed retries.
    TaskEngine retryEngine_{TaskEngine::Kind::timer};

    // Guards every member below.
    mutable std::mutex mutex_;
    std::string accessToken_;
    Generation generation_ = 0;
    std::shared_ptr<service::oru::Profile> profile_;
    std::shared_ptr<service::vosk::TrackingFlag> trackingFlag_;
    std::string voskData_;
    bool environmentSet_ = false;
    Environment environment_ = Environment::prod;
    std::array<Fetch, 2> fetches_;
};

}  // namespace corvane
