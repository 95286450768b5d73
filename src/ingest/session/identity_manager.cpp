#include "ingest/session/identity_manager.h"

#include <utility>

#include "core/logging/log.h"
#include "ingest/session/session_config_provider.h"

namespace corvane {

IdentityManager::IdentityManager(IdentityServices& services) : services_(services) {}

IdentityManager::~IdentityManager() {
    retryEngine_.stop();
    engine_.stop();
    std::array<std::shared_ptr<transfer::RequestHandle>, 2> abandoned;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t kind = 0; kind < fetches_.size(); ++kind) {
            abandoned[kind] = std::move(fetches_[kind].pending);
            fetches_[kind].retry.reset();
        }
    }
    // Dropped outside the lock: each cancels its request through the host and waits for its callbacks, which
    // find the engine stopped and post nothing.
}

void IdentityManager::setCallbacks(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
}

void IdentityManager::setAccessToken(std::string token) {
    std::array<std::shared_ptr<transfer::RequestHandle>, 2> abandoned;
    {
        std::lock_guard lock(mutex_);
        accessToken_ = std::move(token);
        ++generation_;
        for (std::size_t kind = 0; kind < fetches_.size(); ++kind) {
            abandoned[kind] = std::move(fetches_[kind].pending);
            fetches_[kind].retry.reset();
        }
        profile_.reset();
        trackingFlag_.reset();
        voskData_.clear();
    }
    // The host's cancel callback runs outside the lock; the cancellations' answers belong to the old generation
    // and are dropped when they come up.
    for (const auto& handle : abandoned) {
        if (handle) handle->cancel();
    }
    callbacks_.onProfile(nullptr);
}

bool IdentityManager::hasAccessToken() {
    std::lock_guard lock(mutex_);
    return !accessToken_.empty();
}

std::error_code IdentityManager::fetchInfo(bool skipVosk, Environment environment) {
    CORVANE_SLOG(info, "fetch info for environment=" << toString(environment) << " skip_vosk=" << (skipVosk ? 1 : 0));
    std::lock_guard lock(mutex_);
    return fetchInfoLocked(skipVosk, environment);
}

IdentitySource::View IdentityManager::fetchView(bool skipVosk, Environment environment) {
    CORVANE_SLOG(info, "fetch info for environment=" << toString(environment) << " skip_vosk=" << (skipVosk ? 1 : 0));
    std::lock_guard lock(mutex_);
    View view{fetchInfoLocked(skipVosk, environment)};
    if (view.fetched) return view;
    view.profile = profile_;
    // The provider's lock comes after the identity lock.
    view.piiTrackingAllowed = trackingFlag_ && trackingFlag_->isPII() &&
                              services_.getConfigProvider().isAllowedAccount(profile_->account_type);
    return view;
}

std::error_code IdentityManager::fetchInfoLocked(bool skipVosk, Environment environment) {
    if (accessToken_.empty()) return std::make_error_code(std::errc::operation_not_supported);
    if (!environmentSet_) {
        environment_ = environment;
        environmentSet_ = true;
    }
    if (isRetrying()) {
        CORVANE_LOG(info, "retry request has been scheduled");
        return std::make_error_code(std::errc::operation_in_progress);
    }
    // Each task finds out by itself whether its fetch is still missing.
    const Generation generation = generation_;
    engine_.schedule([this, generation] { fetch(RequestKind::profile, generation); });
    if (!skipVosk) engine_.schedule([this, generation] { fetch(RequestKind::trackingFlag, generation); });
    if (profile_ && (skipVosk || trackingFlag_)) return {};
    return std::make_error_code(std::errc::operation_in_progress);
}

bool IdentityManager::isPiiTrackingAllowed() {
    std::string accountType;
    bool pii = false;
    {
        std::lock_guard lock(mutex_);
        if (profile_) accountType = profile_->account_type;
        pii = trackingFlag_ && trackingFlag_->isPII();
    }
    const bool allowed = services_.getConfigProvider().isAllowedAccount(accountType);
    return allowed && pii;
}

std::string IdentityManager::getVoskData() {
    std::lock_guard lock(mutex_);
    return voskData_;
}

bool IdentityManager::isHeld(RequestKind kind) const {
    return kind == RequestKind::profile ? profile_ != nullptr : trackingFlag_ != nullptr;
}

bool IdentityManager::isRetrying() const {
    for (const auto& fetch : fetches_) {
        if (fetch.retry) return true;
    }
    return false;
}

}  // namespace corvane
