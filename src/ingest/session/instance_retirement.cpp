#include "ingest/session/instance_retirement.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "concurrency/default_executor.h"
#include "core/logging/log.h"
#include "core/utils/exception_guard.h"

namespace corvane {

namespace {

constexpr const char* kLogModule = "session";

}  // namespace

struct InstanceRetirement::State {
    explicit State(Released heard) : released(std::move(heard)) {}

    // One instance handed out: the instance itself once its last reference has gone and until a thread takes
    // its retirement on, and what waits for that retirement.
    struct Retiree {
        std::shared_ptr<IngestInstance> instance;
        std::vector<Retired> retired;
    };

    const Released released;

    std::mutex mutex;
    // Notified when an instance is due or has retired.
    std::condition_variable changed;
    std::uint64_t nextId = 0;
    // Set by finish: the finishing thread retires what comes due.
    bool finishing = false;
    // The instances handed out and not yet retired, by their number.
    std::unordered_map<std::uint64_t, Retiree> retirees;
};

// The deleter of an adopted instance: it holds the instance as its factory made it, until the retirement.
struct InstanceRetirement::Owner {
    std::shared_ptr<State> state;
    std::uint64_t id;
    std::shared_ptr<IngestInstance> instance;

    void operator()(IngestInstance* /*handedOut*/) noexcept { retire(state, id, std::move(instance)); }
};

InstanceRetirement::InstanceRetirement(Released released) : state_(std::make_shared<State>(std::move(released))) {}

InstanceRetirement::~InstanceRetirement() {
    finish();
}

std::shared_ptr<IngestInstance> InstanceRetirement::adopt(std::shared_ptr<IngestInstance> instance) {
    IngestInstance* const handedOut = instance.get();
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->retirees.try_emplace(id);
    }
    // Should the pointer's own allocation fail, its deleter retires the instance before the failure is thrown.
    return {handedOut, Owner{state_, id, std::move(instance)}};
}

void InstanceRetirement::release(std::shared_ptr<IngestInstance> reference, Retired retired) {
    const Owner* const owner = std::get_deleter<Owner>(reference);
    if (owner == nullptr || reference.use_count() != 1) {
        reference.reset();
        retired();
        return;
    }
    {
        const std::lock_guard lock(state_->mutex);
        state_->retirees[owner->id].retired.push_back(std::move(retired));
    }
    reference.reset();
}

void InstanceRetirement::beginFinishing() {
    const std::lock_guard lock(state_->mutex);
    state_->finishing = true;
}

void InstanceRetirement::finish() {
    std::unique_lock lock(state_->mutex);
    state_->finishing = true;
    for (;;) {
        if (state_->retirees.empty()) return;
        const auto due = std::find_if(state_->retirees.begin(), state_->retirees.end(),
                                      [](const auto& entry) { return entry.second.instance != nullptr; });
        if (due == state_->retirees.end()) {
            state_->changed.wait(lock);
            continue;
        }
        const std::uint64_t id = due->first;
        lock.unlock();
        run(*state_, id);
        lock.lock();
    }
}

void InstanceRetirement::retire(const std::shared_ptr<State>& state, std::uint64_t id,
                                std::shared_ptr<IngestInstance> instance) noexcept {
    {
        const std::lock_guard lock(state->mutex);
        state->retirees[id].instance = std::move(instance);
        if (state->finishing) {
            state->changed.notify_all();
            return;
        }
    }
    try {
        vexil::v1::detail::default_executor{}([state, id]() noexcept { run(*state, id); });
    } catch (...) {
        // Only a pool that cannot take one more task refuses it: the instance retires on this thread instead.
        CORVANE_LOG(error, "retiring a stopped instance on the thread that dropped it");
        run(*state, id);
    }
}

void InstanceRetirement::run(State& state, std::uint64_t id) noexcept {
    std::shared_ptr<IngestInstance> instance;
    {
        const std::lock_guard lock(state.mutex);
        const auto found = state.retirees.find(id);
        if (found == state.retirees.end() || !found->second.instance) return;
        instance = std::move(found->second.instance);
    }
    const std::string guid = exceptionSafeWrapper(std::string(), [&] { return instance->getConfigGuid(); });
    instance.reset();
    exceptionSafeWrapper([&] { state.released(guid); });
    std::vector<Retired> retired;
    {
        const std::lock_guard lock(state.mutex);
        retired = std::move(state.retirees[id].retired);
    }
    for (Retired& then : retired) exceptionSafeWrapper([&] { then(); });
    const std::lock_guard lock(state.mutex);
    state.retirees.erase(id);
    state.changed.notify_all();
}

}  // namespace corvane
