#include "core/transfer/transfer_engine.h"

#include <mutex>
#include <utility>

#include "core/transfer/host_callbacks.h"
#include "core/transfer/host_request_context.h"
#include "core/transfer/transfer_engine_impl.h"
#include "core/transfer/transfer_responder.h"
#include "core/types/error.h"

namespace corvane::transfer {
namespace {

struct FactorySlot {
    std::mutex mutex;
    TransferEngine::Factory factory;
};

FactorySlot& factorySlot() {
    static FactorySlot slot;
    return slot;
}

}  // namespace

std::shared_ptr<TransferEngine> TransferEngine::create() {
    const NewSessionCallback newSession = hostCallbacks().newSession.load();
    if (newSession == nullptr)
        throw makeError(CorvaneError::http_callback_not_set, "http new session callback not set");
    const std::uint64_t session = newSession();
    if (session == 0) throw makeError(CorvaneError::http_session_creation_failed, "failed to create http session");

    Factory factory;
    {
        auto& slot = factorySlot();
        const std::lock_guard lock(slot.mutex);
        factory = slot.factory;
    }
    if (factory) return factory(session);
    return std::make_shared<TransferEngineImpl>(session);
}

void setTransferEngineFactory(TransferEngine::Factory factory) {
    auto& slot = factorySlot();
    const std::lock_guard lock(slot.mutex);
    slot.factory = std::move(factory);
}

void abandonRequestsInFlight() {
    // Each stays in the table until the host ends it or its engine goes, so that the host's calls still find it.
    for (const auto& context : HostRequestTable::instance().inFlight()) context->responder->onCancellation();
}

}  // namespace corvane::transfer
