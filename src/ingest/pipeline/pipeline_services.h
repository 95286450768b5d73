#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

namespace transfer {
class TransferEngine;
}

// What a pipeline needs of the process around it. The owner of the pipelines implements it and keeps it alive for
// as long as any pipeline that uses it; every operation may be called from any thread.
class PipelineServices {
public:
    virtual ~PipelineServices() = default;

    // The engine that carries requests to the host, fetched anew for every post. Throws std::system_error with
    // corvane_error 7 when the host installed no HTTP callbacks, and 8 when it could not open a session.
    virtual std::shared_ptr<transfer::TransferEngine> getTransferEngine() = 0;

    // The waits between the attempts of a retried batch in milliseconds: the n-th retry waits entry n, or the last
    // entry once the list is used up. It may be empty.
    virtual std::vector<std::uint64_t> getRetryIntervals() = 0;
};

}  // namespace corvane
