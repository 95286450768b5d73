#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ingest/instance/ingest_instance.h"

namespace corvane {

// The one way a stopped instance ends. The Session hands every instance out through `adopt`, whose pointer's
// deleter comes here, so whoever drops the last reference (a stop, a flush that outlived its stop, a task that
// called the host's error callback, the Session's destruction) hands the instance to the same retirement.
//
// A retirement destroys the instance, which runs the rest of its stop (a flush on stop has no time limit), as a
// task of its own on the work pool, which gives each task beyond its idle threads a thread of its own: it holds
// back no engine, no host thread and no task of the instance, nor another retirement. Once the instance is gone,
// `released` hears its configuration GUID, then whatever waits for that retirement runs.
//
// Every operation may be called from any thread.
class InstanceRetirement {
public:
    using Released = std::function<void(const std::string& configGuid)>;
    using Retired = std::function<void()>;

    explicit InstanceRetirement(Released released);
    // Finishes every retirement (see finish).
    ~InstanceRetirement();
    InstanceRetirement(const InstanceRetirement&) = delete;
    InstanceRetirement& operator=(const InstanceRetirement&) = delete;

    // The instance, owned from now on by the returned pointer and its copies, and retired here after the last.
    std::shared_ptr<IngestInstance> adopt(std::shared_ptr<IngestInstance> instance);

    // Drops `reference`. When it was the only one, `retired` runs on the retirement's thread once the instance is
    // gone; when other references are left, it runs at once, and the instance retires after the last of them. The
    // caller sees to it that no further reference is made meanwhile, such as by holding the gate as the writer
    // that took the instance out of the registry.
    void release(std::shared_ptr<IngestInstance> reference, Retired retired);

    // From here on, instances that come due wait for finish, which retires them on its own thread: while the
    // library is being unloaded, the system may start no new thread.
    void beginFinishing();
    // Returns once every instance handed out has retired, also those whose last reference is still held
    // elsewhere: the holders must drop it for this to return. The calling thread retires itself every instance
    // that is due, those still waiting for a thread of the pool among them.
    void finish();

private:
    struct State;
    struct Owner;

    static void retire(const std::shared_ptr<State>& state, std::uint64_t id,
                       std::shared_ptr<IngestInstance> instance) noexcept;
    // Retires the instance unless another thread has taken it on.
    static void run(State& state, std::uint64_t id) noexcept;

    // Shared with the pool's tasks, which may come up once this object is gone and find nothing left to do.
    std::shared_ptr<State> state_;
};

}  // namespace corvane
