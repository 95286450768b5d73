#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
    // Waits for every instance handed out (see waitForAll).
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

    // Waits until every instance handed out has retired, also those whose last reference is still held
    // elsewhere: the holders must drop it for this to return.
    void waitForAll();

private:
    struct Owner;

    // One instance handed out: the instance itself once its last reference has gone, and what waits for it.
    struct Retiree {
        std::shared_ptr<IngestInstance> instance;
        std::vector<Retired> retired;
    };

    void retire(std::uint64_t id, std::shared_ptr<IngestInstance> instance) noexcept;
    void run(std::uint64_t id) noexcept;

    const Released released_;

    std::mutex mutex_;
    std::condition_variable allRetired_;
    std::uint64_t nextId_ = 0;
    // The instances handed out and not yet retired, by their number.
    std::unordered_map<std::uint64_t, Retiree> retirees_;
};

}  // namespace corvane
