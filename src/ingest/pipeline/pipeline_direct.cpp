#include <system_error>
#include <utility>

#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "ingest/pipeline/pipeline.h"
#include "ingest/pipeline/pipeline_http.h"

// Direct posts: an event submitted without the batch flag while the pipeline is On goes out on its own, and is
// stored only when that post fails. Until its answer has been handled the event lives only here, so every way in
// which the post can end without an answer stores it too.

namespace corvane {

namespace {

constexpr const char* kLogModule = "pipeline";

}  // namespace

void Pipeline::scheduleDirectPost(std::string payload) {
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(directMutex_);
        id = ++directRequestId_;
        directPosts_.emplace(id, DirectPost{std::move(payload), nullptr});
    }
    workEngine_.schedule([this, id] { doDirectPost(id); });
}

void Pipeline::doDirectPost(std::uint64_t id) {
    std::string payload;
    bool optedOut = false;
    {
        const std::lock_guard lock(directMutex_);
        const auto post = directPosts_.find(id);
        if (post == directPosts_.end()) return;
        // The user has opted out since the submit: the event is neither sent nor kept.
        optedOut = state_.load() == PipelineState::Off;
        if (optedOut) {
            directPosts_.erase(post);
        } else {
            payload = post->second.payload;
        }
    }
    if (optedOut) {
        CORVANE_SLOG(warn, "Discard direct post: reason=optout name=" << displayName_);
        record(debug::Item::event, debug::Action::discarded, debug::Reason::optOut, 1);
        return;
    }
    std::shared_ptr<transfer::RequestHandle> handle;
    try {
        const http::Request request = buildRequest(doBatch(doTransformEvents({payload})));
        CORVANE_SLOG(info, "Http request: name=" << displayName_);
        handle = startRequest(
            services_.getTransferEngine(), request, [this, id](transfer::RequestHandle&, http::Response response) {
                workEngine_.schedule(
                    [this, id, response = std::move(response)] { onDirectPostResponse(id, response); });
            });
    } catch (...) {
        // Nothing was sent: the event joins the queue instead.
        errorFromCurrentException(kLogModule, {"unknown", __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
        {
            const std::lock_guard lock(directMutex_);
            directPosts_.erase(id);
        }
        storeDirectPost(payload);
        return;
    }
    const std::lock_guard lock(directMutex_);
    if (const auto post = directPosts_.find(id); post != directPosts_.end()) post->second.handle = std::move(handle);
}

void Pipeline::onDirectPostResponse(std::uint64_t id, const http::Response& response) {
    DirectPost post;
    {
        const std::lock_guard lock(directMutex_);
        const auto found = directPosts_.find(id);
        if (found == directPosts_.end()) return;
        post = std::move(found->second);
        directPosts_.erase(found);
    }
    logHTTPResponse(response, displayName_);
    cancelRequest(post.handle);
    if (response.error) {
        // Not retried on its own: the event travels with the next batch, under that batch's retries.
        record(debug::Item::http, debug::Action::request, debug::Reason::error, 1);
        storeDirectPost(post.payload);
        return;
    }
    record(debug::Item::http, debug::Action::request, debug::Reason::success, 1);
    record(debug::Item::event, debug::Action::sent, debug::Reason::success, 1);
}

void Pipeline::storeDirectPost(const std::string& payload) {
    // A refusal is counted here and goes on to the guard of the task, which logs it.
    try {
        submitEvent(payload, true);
    } catch (const std::system_error& e) {
        record(debug::Item::event, debug::Action::discarded, debug::reasonFromError(e.code()), 1);
        throw;
    } catch (...) {
        record(debug::Item::event, debug::Action::discarded, debug::Reason::error, 1);
        throw;
    }
    record(debug::Item::event, debug::Action::saved, debug::Reason::success, 1);
}

void Pipeline::keepUnansweredDirectPosts() {
    std::map<std::uint64_t, DirectPost> unanswered;
    {
        const std::lock_guard lock(directMutex_);
        unanswered.swap(directPosts_);
    }
    for (auto& entry : unanswered) {
        DirectPost& post = entry.second;
        cancelRequest(post.handle);
        // Stored as a failed post would be; an Off pipeline refuses it.
        exceptionSafeWrapper([this, &post] { storeDirectPost(post.payload); });
    }
}

}  // namespace corvane
