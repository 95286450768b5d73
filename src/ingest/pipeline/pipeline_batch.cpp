#include <utility>

#include <zlib.h>

#include "core/json/json_utils.h"
#include "core/json/json_writer.h"
#include "core/logging/log.h"
#include "core/types/error.h"
#include "core/utils/exception_guard.h"
#include "ingest/event/batch_body.h"
#include "ingest/pipeline/gzip.h"
#include "ingest/pipeline/pipeline.h"
#include "ingest/pipeline/pipeline_http.h"
#include "service/clients/service_requests.h"

// Batch posting: from a scheduled batch to its delivery, or to the retry and hand-back of a failed one.

namespace corvane {

namespace {

constexpr const char* kLogModule = "pipeline";

// Every body goes out gzip-compressed.
constexpr bool kGzipBodies = true;

bool isIdentifiedKind(PipelineKind kind) {
    return kind == PipelineKind::meta || kind == PipelineKind::auth;
}

std::string indented(const std::string& body) {
    std::string text = body;
    makeJsonStringWriter(text, true)->toString();
    return text;
}

}  // namespace

void Pipeline::runBatchTask() {
    if (state_.load() != PipelineState::On) {
        bailOut();
        return;
    }
    runBatchStep([this] { doInitiateRequest(); });
}

void Pipeline::runForBatch(BatchId batch, const std::function<void()>& step) {
    // An answer or resend of a batch that has been replaced since belongs to no one: the events it carried are
    // still queued and go out with the batch that replaced it.
    if (batch != currentBatch_) {
        CORVANE_SLOG(debug, "Drop stale batch task: name=" << displayName_ << " batch=" << batch);
        return;
    }
    if (state_.load() != PipelineState::On) {
        bailOut();
        return;
    }
    runBatchStep(step);
}

void Pipeline::runBatchStep(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        // A failure of our own says nothing about the events: they stay queued, and the next submit, timer tick
        // or flush tries them again.
        lastError_ = errorFromCurrentException(kLogModule, {"unknown", __FILE__, CORVANE_FUNCTION_NAME, __LINE__});
        CORVANE_SLOG(error, "name=" << displayName_ << " err=" << lastError_.message());
        endBatch();
    }
}

void Pipeline::bailOut() {
    doResetState();
    batchInProgress_ = false;
    CORVANE_SLOG(info, "Bailing out");
}

void Pipeline::endBatch() {
    doResetState();
    batchInProgress_ = false;
}

void Pipeline::doResetState() {
    // A new batch number first: whatever the release of the old request still reports is stale.
    ++currentBatch_;
    lastError_ = {};
    validEvents_.clear();
    invalidEvents_.clear();
    batchCount_ = batchSize();
    peeked_ = {};
    request_ = {};
    cancelRequest(requestHandle_);
    retryHandler_.reset();
    retryInProgress_ = false;
    CORVANE_SLOG(trace, "Reset state: name=" << displayName_ << " batchsize=" << batchCount_);
}

void Pipeline::doInitiateRequest() {
    CORVANE_SLOG(debug, "Start batch-task: name=" << displayName_);
    doResetState();
    std::vector<std::string> stored;
    if (store_->size() != 0) {
        PeekedBatch peeked = store_->peek(batchCount_);
        stored = std::move(peeked.events);
        peeked_ = std::move(peeked.place);
    }
    batchCount_ = stored.size();
    if (stored.empty()) {
        batchInProgress_ = false;
        // A store that counts events and gives none holds only parts that cannot be opened now.
        if (store_->size() != 0 && onEmpty_) onEmpty_(true);
        return;
    }
    std::vector<std::string> decrypted = doDecrypt(stored);
    std::vector<std::string> valid = doFilterInvalidEvents(std::move(stored), std::move(decrypted));
    // Invalid events alone leave nothing to post; they go to their owner as after a delivery.
    if (valid.empty()) {
        settleDelivered();
        return;
    }
    request_ = buildRequest(doBatch(doTransformEvents(std::move(valid))));
    doPostBatch();
}

std::vector<std::string> Pipeline::doDecrypt(std::vector<std::string> events) const {
    if (!encrypts()) return events;
    for (std::string& event : events) {
        event = cipher_.decrypt(event);
        CORVANE_SLOG(debug, "Decrypted payload=" << event);
    }
    return events;
}

std::vector<std::string> Pipeline::doFilterInvalidEvents(std::vector<std::string> stored,
                                                         std::vector<std::string> decrypted) {
    validEvents_.clear();
    invalidEvents_.clear();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (validJSON(decrypted[i])) {
            validEvents_.push_back(std::move(decrypted[i]));
        } else {
            // Kept as stored, so that what could not be read here can still be read with the right key later.
            invalidEvents_.push_back(std::move(stored[i]));
        }
    }
    if (!invalidEvents_.empty()) {
        CORVANE_SLOG(warn, "Filter out events: count=" << invalidEvents_.size() << " name=" << displayName_);
    }
    return validEvents_;
}

std::vector<std::string> Pipeline::doTransformEvents(std::vector<std::string> events) const {
    // A pipeline without a hook, such as an invalid queue's, sends its events as they are.
    if (!payloadHook_) return events;
    const bool identified = isIdentifiedKind(kind_);
    for (std::string& event : events) event = payloadHook_(std::move(event), identified);
    return events;
}

std::string Pipeline::doBatch(const std::vector<std::string>& events) const {
    std::string body = buildBatchBody(events);
    CORVANE_SLOG(trace, "Batch: name=" << displayName_ << " payload=\n" << indented(body));
    return body;
}

http::Request Pipeline::buildRequest(std::string body) const {
    service::ingest::Credentials credentials;
    credentials.apiKey = readConfig([](const auto& config) { return config.setup.ingest.apiKey; });
    if (kGzipBodies) body = gzipCompress(body.data(), body.size(), Z_DEFAULT_COMPRESSION);
    const Environment environment = readConfig([](const auto& config) { return config.setup.ingest.environment; });
    const std::string url = service::ingestUrl(service::ingestBaseUrl(environment));
    return service::addApiKeyHeader(service::makeIngestRequest(url, std::move(body), kGzipBodies), credentials);
}

void Pipeline::doPostBatch() {
    CORVANE_SLOG(info, "Http request: name=" << displayName_);
    cancelRequest(requestHandle_);
    requestHandle_ = startRequest(services_.getTransferEngine(), request_,
                                  [this, batch = currentBatch_](transfer::RequestHandle&, http::Response response) {
                                      onNetworkResponse(batch, std::move(response));
                                  });
}

void Pipeline::onNetworkResponse(BatchId batch, http::Response response) {
    CORVANE_LOG_SCOPE(trace, "Network response: name=" << displayName_);
    // On the thread that completed the transfer; the batch belongs to the work engine.
    workEngine_.schedule([this, batch, response = std::move(response)] {
        runForBatch(batch, [this, &response] { doHandleResponse(response); });
    });
}

void Pipeline::doHandleResponse(const http::Response& response) {
    // Every answer outside 400 to 599 without a transfer error counts as delivered.
    lastError_ = response.error;
    logHTTPResponse(response, displayName_);
    if (!lastError_) {
        onDelivered();
        return;
    }
    record(debug::Item::http, debug::Action::request, debug::Reason::error, 1);
    if (doRetry(response)) return;
    const Disposal disposal = doHandleError();
    endBatch();
    // A batch handed back may stand in this very queue again; sending at once could repeat its failure without
    // a pause, so it waits for the next submit, timer tick or flush.
    if (disposal == Disposal::dropped) {
        checkBatchReady(true);
    } else {
        notifyIfEmpty(store_->size());
    }
}

void Pipeline::onDelivered() {
    record(debug::Item::http, debug::Action::request, debug::Reason::success, 1);
    settleDelivered();
}

void Pipeline::settleDelivered() {
    const HandBack back = handBackInvalid();
    store_->pop(peeked_);
    recordSent();
    endBatch();
    // Invalid events kept back stand in this very queue again, and would meet the same refusal at once: they
    // wait, as a batch handed back does, for the next submit, timer tick or flush. A full batch of other events
    // goes on, since their submits found this batch still running and scheduled none.
    if (back.keptBack == 0 || store_->size() >= batchSize() + back.keptBack) checkBatchReady(true);
}

void Pipeline::recordSent() const {
    if (const std::uint64_t sent = batchCount_ - invalidEvents_.size(); sent != 0) {
        record(debug::Item::event, debug::Action::sent, debug::Reason::success, sent);
    }
}

}  // namespace corvane
