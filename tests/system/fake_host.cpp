/*
 * Plays the host side of the library's HTTP callbacks. The static callbacks reach the live object
 * through one global pointer; a send request becomes a shared Call that holds its script and a
 * record of what was seen, and run then decides on which thread serve works through it. serve
 * pulls the request and reports the scripted answer, and serving, cancelling and completing by
 * hand all finish in end, which lets only the first of them through. The host's mutex guards the
 * records and is not held during calls into the library, because those calls can come back into
 * the callbacks, which lock it.
 */
#include "fake_host.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <numeric>
#include <string>

#include "support/wait.h"

namespace corvane::test {
namespace {

// Enough slots for every request the library builds.
constexpr std::uint32_t kHeaderSlots = 32;
constexpr std::size_t kBodyPull = 4096;

// Atomic because the callbacks read it on whichever thread the library calls from. They get no
// pointer to the host as an argument, so this is their only way to it.
std::atomic<FakeHost*> currentHost{nullptr};

}  // namespace

// One request as the host holds it.
struct FakeHost::Call {
    std::uint64_t session = 0;
    // Fixed when the request is sent, so a later setScript does not change a request that is
    // already under way.
    HostScript script;
    // The host's calls into the library for this request, one at a time. Recursive, because a call may lead the
    // library to cancel the request on the same thread, and the host may end it right there.
    std::recursive_mutex calls;
    // Guarded by the host's mutex.
    HostRequest seen;
    // Set before the library hears of the completion, whereas seen.completion is set after that
    // call returns.
    bool ended = false;
};

FakeHost::FakeHost(HostEntryPoints library) : library_(library) {
    currentHost = this;
    library_.setNewSessionCallback(&FakeHost::onNewSession);
    library_.setDeleteSessionCallback(&FakeHost::onDeleteSession);
    library_.setSendRequestCallback(&FakeHost::onSendRequest);
    library_.setCancelRequestCallback(&FakeHost::onCancelRequest);
}

// The join comes first because the threads still use this object and may lead the library to call
// the callbacks.
FakeHost::~FakeHost() {
    join();
    library_.setNewSessionCallback(nullptr);
    library_.setDeleteSessionCallback(nullptr);
    library_.setSendRequestCallback(nullptr);
    library_.setCancelRequestCallback(nullptr);
    currentHost = nullptr;
}

void FakeHost::setScript(HostScript script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void FakeHost::setScriptSource(ScriptSource source) {
    const std::lock_guard lock(mutex_);
    scriptSource_ = std::move(source);
}

void FakeHost::setSessionHandle(std::uint64_t session) {
    const std::lock_guard lock(mutex_);
    sessionHandle_ = session;
}

int FakeHost::sessionsOpened() const {
    const std::lock_guard lock(mutex_);
    return sessionsOpened_;
}

std::vector<std::uint64_t> FakeHost::sessionsDeleted() const {
    const std::lock_guard lock(mutex_);
    return sessionsDeleted_;
}

std::size_t FakeHost::requestCount() const {
    const std::lock_guard lock(mutex_);
    return calls_.size();
}

HostRequest FakeHost::request(std::size_t index) const {
    const std::lock_guard lock(mutex_);
    return calls_.at(index)->seen;
}

bool FakeHost::waitForRequests(std::size_t count) const {
    return waitUntil([&] { return requestCount() >= count; });
}

// The count is tested first because request throws for an index that has not been reached yet.
bool FakeHost::waitForCompletion(std::size_t index) const {
    return waitUntil([&] { return requestCount() > index && request(index).completion.has_value(); });
}

std::shared_ptr<FakeHost::Call> FakeHost::call(std::size_t index) const {
    const std::lock_guard lock(mutex_);
    return calls_.at(index);
}

void FakeHost::release(std::size_t index, Delivery where) {
    run(where, [this, call = call(index)] { serve(*call); });
}

// The code and message are copied into the work, which may run after the caller's arguments are
// gone. The request is not served first, so one that was held keeps empty headers and body.
void FakeHost::complete(std::size_t index, int code, const std::string& message, Delivery where) {
    run(where, [this, call = call(index), code, message] { end(*call, code, message); });
}

// Repeats until no thread is left, since a thread being joined may cause a new request and so a
// new thread. The list is swapped out and joined without the lock, because run needs that lock to
// add a thread.
void FakeHost::join() {
    for (;;) {
        std::vector<HostThread> running;
        {
            const std::lock_guard lock(threadsMutex_);
            running.swap(threads_);
        }
        if (running.empty()) return;
        for (auto& thread : running) thread.thread.join();
    }
}

void FakeHost::run(Delivery where, std::function<void()> work) {
    switch (where) {
        case Delivery::inCall:
            work();
            break;
        case Delivery::onThread: {
            // Threads that have finished are joined as new ones start, so that a long run does not pile them up.
            std::vector<HostThread> finished;
            auto done = std::make_shared<std::atomic<bool>>(false);
            {
                const std::lock_guard lock(threadsMutex_);
                // Threads still at work stay in front; the finished ones move to a local list and
                // are joined after the lock is released.
                const auto split = std::partition(threads_.begin(), threads_.end(),
                                                  [](const HostThread& thread) { return !*thread.finished; });
                std::move(split, threads_.end(), std::back_inserter(finished));
                threads_.erase(split, threads_.end());
                threads_.push_back({std::thread([work = std::move(work), done] {
                                        work();
                                        *done = true;
                                    }),
                                    done});
            }
            for (auto& thread : finished) thread.thread.join();
            break;
        }
        // The work is dropped, not queued. The request stays in calls_, and release or complete
        // builds new work for it.
        case Delivery::held:
            break;
    }
}

// Locks the host's mutex, which is not recursive, so callers must not hold it.
bool FakeHost::isEnded(const Call& call) const {
    const std::lock_guard lock(mutex_);
    return call.ended;
}

// Holds the request's own lock from start to finish. An end from another thread therefore waits
// until serving is over, while one made on this thread, inside a library call, gets through at
// once. That is why isEnded is asked again before each step.
void FakeHost::serve(Call& call) {
    const std::lock_guard serving(call.calls);
    const HostAnswer& answer = call.script.answer;
    const std::uint64_t session = call.session;
    void* const context = call.seen.context;

    if (isEnded(call)) return;
    std::vector<char> buffer(kHeaderSlots * std::size_t{CORVANE_HTTP_HEADER_SLOT_SIZE});
    std::uint32_t count = 0;
    library_.onRequestHeaders(session, buffer.data(), kHeaderSlots, &count, context);
    HeaderList headers;
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* slot = buffer.data() + std::size_t{i} * CORVANE_HTTP_HEADER_SLOT_SIZE;
        headers.emplace_back(slot, slot + CORVANE_HTTP_HEADER_VALUE_OFFSET);
    }

    if (isEnded(call)) return;
    std::uint64_t length = 0;
    library_.onRequestBodyLength(session, &length, context);
    std::string body;
    // Each pull asks for the bytes after those already held. A length of 10000 takes pulls of
    // 4096, 4096 and 1808 if the library fills each one; a pull that writes nothing ends the loop,
    // so a short body cannot hang it.
    while (body.size() < length) {
        if (isEnded(call)) return;
        char chunk[kBodyPull];
        std::uint64_t written = 0;
        library_.onRequestBody(session, body.size(), chunk, &written, sizeof chunk, context);
        if (written == 0) break;
        body.append(chunk, static_cast<std::size_t>(written));
    }
    {
        // Stored together after the last pull, so a request that ended earlier shows neither
        // headers nor body.
        const std::lock_guard lock(mutex_);
        call.seen.headers = std::move(headers);
        call.seen.body = std::move(body);
    }

    if (isEnded(call)) return;
    {
        const std::lock_guard lock(mutex_);
        call.seen.status = answer.status;
    }
    const std::string statusLine = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason;
    library_.onResponseStatus(session, statusLine.c_str(), static_cast<std::uint32_t>(answer.status),
                              answer.reason.c_str(), context);

    if (isEnded(call)) return;
    std::vector<const char*> list;
    for (const auto& [name, value] : answer.headers) {
        list.push_back(name.c_str());
        list.push_back(value.c_str());
    }
    // The count is of name and value pairs, so the list holds twice as many pointers.
    library_.onResponseHeaders(session, list.data(), static_cast<std::uint32_t>(answer.headers.size()), context);

    const std::size_t chunkSize = answer.chunkSize == 0 ? answer.body.size() : answer.chunkSize;
    // Rounds up: 10 bytes in chunks of 4 give 3 chunks. An empty body with no chunk size set gives
    // 0, which avoids dividing by zero and makes no body call.
    const std::size_t chunks = chunkSize == 0 ? 0 : (answer.body.size() + chunkSize - 1) / chunkSize;
    std::vector<std::size_t> order = answer.chunkOrder;
    if (order.empty()) {
        order.resize(chunks);
        std::iota(order.begin(), order.end(), std::size_t{0});
    }
    for (const std::size_t index : order) {
        if (isEnded(call)) return;
        // With those 10 bytes, the order 2, 0, 1 sends offsets 8, 0, 4 with sizes 2, 4, 4. A
        // scripted index must be below the chunk count, because the size is an unsigned
        // subtraction.
        const std::size_t offset = index * chunkSize;
        const std::size_t size = std::min(chunkSize, answer.body.size() - offset);
        library_.onResponseBody(session, offset, answer.body.data() + offset, size, context);
    }

    end(call, answer.completion, answer.message);
}

void FakeHost::end(Call& call, int code, const std::string& message) {
    const std::lock_guard serving(call.calls);
    {
        const std::lock_guard lock(mutex_);
        // A second end, such as a cancellation made from within onCompletion, stops here, so the
        // library gets one completion per request.
        if (call.ended) return;
        call.ended = true;
    }
    library_.onCompletion(call.session, code, message.c_str(), call.seen.context);
    // Recorded once the call has returned: the context is gone from here on.
    const std::lock_guard lock(mutex_);
    // waitForCompletion watches this field, so it returns only after the library's completion
    // handler has.
    call.seen.completion = code;
}

uint64_t FakeHost::onNewSession() {
    FakeHost* host = currentHost;
    if (host == nullptr) return 0;
    const std::lock_guard lock(host->mutex_);
    ++host->sessionsOpened_;
    return host->sessionHandle_;
}

void FakeHost::onDeleteSession(uint64_t session) {
    FakeHost* host = currentHost;
    if (host == nullptr) return;
    const std::lock_guard lock(host->mutex_);
    host->sessionsDeleted_.push_back(session);
}

int FakeHost::onSendRequest(uint64_t session, uint32_t verb, const char* url, uint32_t mode, void* context,
                            uint32_t* requestId) {
    FakeHost* host = currentHost;
    if (host == nullptr) return CORVANE_HTTP_ERROR_UNKNOWN;
    auto call = std::make_shared<Call>();
    ScriptSource source;
    {
        const std::lock_guard lock(host->mutex_);
        source = host->scriptSource_;
    }
    const std::string target = url == nullptr ? "" : url;
    std::optional<HostScript> chosen;
    // Called with no lock held, so the source may itself query the host.
    if (source) chosen = source(verb, target);
    {
        const std::lock_guard lock(host->mutex_);
        call->session = session;
        call->script = chosen ? std::move(*chosen) : host->script_;
        // A scripted id does not advance the counter: after a request with id 7 as the first, the
        // next default id is still 1.
        call->seen.id = call->script.requestId ? *call->script.requestId : host->nextId_++;
        call->seen.verb = verb;
        call->seen.url = target;
        call->seen.mode = mode;
        call->seen.context = context;
        call->seen.refused = call->script.sendResult != CORVANE_HTTP_ERROR_NONE;
        // Refused requests are recorded too and count in requestCount.
        host->calls_.push_back(call);
    }
    // Written before the request is served, because serving in the call can complete it before
    // this function returns.
    if (requestId != nullptr) *requestId = call->seen.id;
    const HostScript& script = call->script;
    if (!call->seen.refused || script.delivery == Delivery::inCall) {
        host->run(script.delivery, [host, call] {
            if (call->script.delivery == Delivery::onThread) std::this_thread::sleep_for(call->script.latency);
            host->serve(*call);
        });
    }
    return script.sendResult;
}

int FakeHost::onCancelRequest(uint64_t, uint32_t requestId) {
    FakeHost* host = currentHost;
    if (host == nullptr) return CORVANE_HTTP_ERROR_UNKNOWN;
    std::shared_ptr<Call> call;
    {
        const std::lock_guard lock(host->mutex_);
        // The request open under that id, or else the last one that had it.
        for (auto it = host->calls_.rbegin(); it != host->calls_.rend(); ++it) {
            // The search runs from the newest request back. If the newest with this id has ended
            // and an older one is open, the older one is chosen; refused requests never match.
            if ((*it)->seen.id != requestId || (*it)->seen.refused) continue;
            if (!call) call = *it;
            if (!(*it)->ended) {
                call = *it;
                break;
            }
        }
        if (!call) return CORVANE_HTTP_ERROR_INVALID_INPUT;
        ++call->seen.cancellations;
    }
    const HostScript& script = call->script;
    // A cancellation that the script rejects is still counted, but the request carries on.
    if (script.cancelResult == CORVANE_HTTP_ERROR_NONE) {
        host->run(script.cancelDelivery, [host, call] { host->end(*call, CORVANE_HTTP_ERROR_CANCELLED, {}); });
    }
    return script.cancelResult;
}

}  // namespace corvane::test
