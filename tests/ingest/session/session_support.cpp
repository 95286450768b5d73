/*
 * Implements the fakes that the Session tests run against, and the fixture that builds a Session
 * on top of them. The fixture installs a factory that notes a weak reference to the fakes it
 * makes, which lets start turn the plain handle from startIngest back into a shared fake. Calls
 * can come from the Session's engine while a test reads, so the recorders lock a mutex and the
 * getters return copies.
 */
#include "ingest/session/session_support.h"

#include "support/wait.h"

namespace corvane::test {

void FakeInstance::setProfile(std::shared_ptr<service::oru::Profile> profile) {
    std::lock_guard lock(mutex_);
    profiles_.push_back(std::move(profile));
}

void FakeInstance::setSessionGuid(std::string guid) {
    std::lock_guard lock(mutex_);
    sessionGuid_ = std::move(guid);
}

void FakeInstance::setZorProfile(std::unordered_map<std::string, std::string> profile) {
    std::lock_guard lock(mutex_);
    zorProfile_ = std::move(profile);
}

void FakeInstance::submitMetaEvent(MetaEvent event) {
    {
        std::lock_guard lock(mutex_);
        metaEvents_.push_back(std::move(event.json));
    }
    // Runs after the lock is released, so a hook may read this fake's records; the mutex is not
    // recursive.
    if (onMetaEvent) onMetaEvent();
}

void FakeInstance::reportError(int code) {
    {
        std::lock_guard lock(mutex_);
        errors_.push_back(code);
    }
    if (onReportError) onReportError(code);
}

std::vector<std::string> FakeInstance::metaEvents() const {
    std::lock_guard lock(mutex_);
    return metaEvents_;
}

std::vector<int> FakeInstance::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<std::shared_ptr<service::oru::Profile>> FakeInstance::profiles() const {
    std::lock_guard lock(mutex_);
    return profiles_;
}

std::string FakeInstance::sessionGuid() const {
    std::lock_guard lock(mutex_);
    return sessionGuid_;
}

std::optional<std::unordered_map<std::string, std::string>> FakeInstance::zorProfile() const {
    std::lock_guard lock(mutex_);
    return zorProfile_;
}

struct SessionFixture::Folders {
    // Comes first because both variables take their values from its path; they are also destroyed
    // before it.
    TempDir home;
    ScopedEnv data{"XDG_DATA_HOME", (home.path() / "data").string()};
    ScopedEnv cache{"XDG_CACHE_HOME", (home.path() / "cache").string()};
};

SessionFixture::SessionFixture()
    : folders_(std::make_unique<Folders>()),
      built_(std::make_shared<std::vector<std::weak_ptr<FakeInstance>>>()),
      builtMutex_(std::make_shared<std::mutex>()) {
    // The factory shares ownership of the list and the mutex and does not capture the fixture, so
    // a copy of it stays valid without one.
    Session::setIngestInstanceFactory(
        [built = built_, mutex = builtMutex_](std::string guid, std::string json, Session::ErrorCallback callback) {
            auto instance = std::make_shared<FakeInstance>(std::move(guid), std::move(json), callback);
            std::lock_guard lock(*mutex);
            built->push_back(instance);
            return std::shared_ptr<IngestInstance>(instance);
        });
    auto monitor = std::make_unique<FakeMonitor>();
    auto identity = std::make_unique<FakeIdentity>();
    // The plain pointers are taken before ownership moves into the Session. They are valid as long
    // as it lives, so destroySession clears them.
    monitor_ = monitor.get();
    identity_ = identity.get();
    session_ = std::make_unique<Session>(std::move(monitor), std::move(identity));
}

SessionFixture::~SessionFixture() {
    destroySession();
    Session::setIngestInstanceFactory({});
}

void SessionFixture::destroySession() {
    session_.reset();
    monitor_ = nullptr;
    identity_ = nullptr;
}

std::shared_ptr<FakeInstance> SessionFixture::start(const std::string& configGuid, const std::string& attributes,
                                                    Session::ErrorCallback errorCallback) {
    IngestInstance* handle = nullptr;
    session_->startIngest(configGuid, attributes, errorCallback, &handle);
    std::lock_guard lock(*builtMutex_);
    for (const auto& weak : *built_) {
        // Entries of destroyed fakes fail to lock, so a new instance at a reused address is not
        // mistaken for an old one. A GUID that is already running leads back to its earlier fake.
        if (auto instance = weak.lock(); instance && instance.get() == handle) return instance;
    }
    return nullptr;
}

std::vector<std::weak_ptr<FakeInstance>> SessionFixture::built() const {
    std::lock_guard lock(*builtMutex_);
    return *built_;
}

void SessionFixture::drain() {
    // The engine runs its tasks in order, so the completion of a stop posted now follows everything before it.
    static int marker = 0;
    static std::atomic<int> completed{0};
    const int before = completed;
    // No instance has the address of marker, so this stop ends nothing, but its callback still
    // runs and raises the count, say from 4 to 5. The counter is static because the callback is a
    // plain function pointer and captures nothing.
    session_->stopIngest(
        reinterpret_cast<IngestInstance*>(&marker), [](IngestInstance*, int, void*) { ++completed; }, nullptr);
    waitUntil([&] { return completed > before; });
}

}  // namespace corvane::test
