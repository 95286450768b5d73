#include "ingest/session/instance_retirement.h"

#include <utility>

#include "concurrency/default_executor.h"
#include "core/logging/log.h"
#include "core/utils/exception_guard.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "session";

}  // namespace

// The deleter of an adopted instance: it holds the instance as its factory made it, until the retirement.
struct InstanceRetirement::Owner {
    InstanceRetirement* retirement;
    std::uint64_t id;
    std::shared_ptr<IngestInstance> instance;

    void operator()(IngestInstance* /*handedOut*/) noexcept { retirement->retire(id, std::move(instance)); }
};

InstanceRetirement::InstanceRetirement(Released released) : released_(std::move(released)) {}

InstanceRetirement::~InstanceRetirement() {
    waitForAll();
}

std::shared_ptr<IngestInstance> InstanceRetirement::adopt(std::shared_ptr<IngestInstance> instance) {
    IngestInstance* const handedOut = instance.get();
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(mutex_);
        id = nextId_++;
        retirees_.try_emplace(id);
    }
    // Should the pointer's own allocation fail, its deleter retires the instance before the failure is thrown.
    return {handedOut, Owner{this, id, std::move(instance)}};
}

void InstanceRetirement::release(std::shared_ptr<IngestInstance> reference, Retired retired) {
    const Owner* const owner = std::get_deleter<Owner>(reference);
    if (owner == nullptr || reference.use_count() != 1) {
        reference.reset();
        retired();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        retirees_[owner->id].retired.push_back(std::move(retired));
    }
    reference.reset();
}

void InstanceRetirement::waitForAll() {
    std::unique_lock lock(mutex_);
    allRetired_.wait(lock, [this] { return retirees_.empty(); });
}

void InstanceRetirement::retire(std::uint64_t id, std::shared_ptr<IngestInstance> instance) noexcept {
    {
        const std::lock_guard lock(mutex_);
        retirees_[id].instance = std::move(instance);
    }
    try {
        vexil::v1::detail::default_executor{}([this, id]() noexcept { run(id); });
    } catch (...) {
        // Only a pool that cannot take one more task refuses it: the instance retires on this thread instead.
        CORVANE_LOG(error, "retiring a stopped instance on the thread that dropped it");
        run(id);
    }
}

void InstanceRetirement::run(std::uint64_t id) noexcept {
    std::shared_ptr<IngestInstance> instance;
    {
        const std::lock_guard lock(mutex_);
        instance = std::move(retirees_[id].instance);
    }
    const std::string guid = exceptionSafeWrapper(std::string(), [&] { return instance->getConfigGuid(); });
    instance.reset();
    exceptionSafeWrapper([&] { released_(guid); });
    std::vector<Retired> retired;
    {
        const std::lock_guard lock(mutex_);
        retired = std::move(retirees_[id].retired);
    }
    for (Retired& then : retired) exceptionSafeWrapper([&] { then(); });
    // The last use of this object: once the map is empty, its owner may destroy it.
    const std::lock_guard lock(mutex_);
    retirees_.erase(id);
    if (retirees_.empty()) allRetired_.notify_all();
}

}  // namespace corvane
