#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <string>

#include "api_support.h"
#include "corvane/corvane.h"
#include "support/wait.h"

namespace corvane::test {
namespace {

// An address that no start handed out.
int foreignObject;
corvane_IngestInstance* const kForeign = reinterpret_cast<corvane_IngestInstance*>(&foreignObject);
const std::string kNullHandle(2 * sizeof(void*), '0');

// What a completion callback received.
struct Completion {
    std::atomic<bool> called{false};
    corvane_IngestInstance* instance = nullptr;
    int code = -1;

    static void record(corvane_IngestInstance* instance, int code, void* context) {
        auto* completion = static_cast<Completion*>(context);
        completion->instance = instance;
        completion->code = code;
        completion->called = true;
    }
    bool wait() const {
        return waitUntil([this] { return called.load(); });
    }
};

TEST(IngestExports, HostJsonThatIsNoUtf8IsInvalidJson) {
    useProcessHome();
    StartedInstance instance;
    ASSERT_EQ(instance.result(), 0);
    // Raw bytes that are no UTF-8, and half a surrogate pair escaped alone.
    const struct {
        std::string text;
        bool raw;
    } cases[] = {
        {"\xFF", true},    {"\xC0\xAF", true}, {"\xED\xA0\x80", true}, {"\xF4\x90\x80\x80", true},
        {"caf\xE9", true}, {"\\udc00", false},
    };
    for (const auto& [text, raw] : cases) {
        SCOPED_TRACE(text);
        const std::string object = R"({"event.type":"utf",")" + text + R"(":")" + text + R"("})";
        EXPECT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), object.c_str(), 1), CORVANE_ERROR_INVALID_JSON);
        EXPECT_EQ(StartedInstance(freshGuid(), object.c_str()).result(), CORVANE_ERROR_INVALID_JSON);
        EXPECT_EQ(corvane_setZorProfile(object.c_str()), CORVANE_ERROR_INVALID_JSON);
        // Attributes are texts rather than JSON; they must be UTF-8 all the same.
        if (raw) {
            EXPECT_EQ(corvane_ingest_addCommonAttribute(instance.handle(), "k", text.c_str()),
                      CORVANE_ERROR_INVALID_ARGUMENT);
        }
    }
    EXPECT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), R"({"event.type":"utf","s":"\u00e9\ud83d\ude00"})", 1),
              0);
}

TEST(IngestExports, RefuseBadArgumentsWithTheirLineAndTouchNothing) {
    LogRecorder log;
    corvane_IngestInstance* out = nullptr;
    const std::string guid = freshGuid();
    const char* g = guid.c_str();
    const struct {
        std::function<int()> call;
        int result;
        std::string line;
    } cases[] = {
        {[&] { return corvane_ingest_start(nullptr, nullptr, nullptr, &out); }, 4, "ingest start for config=(nullptr)"},
        {[&] { return corvane_ingest_start("", nullptr, nullptr, &out); }, 4, "ingest start for config="},
        // A GUID names a folder beside the others, never one elsewhere.
        {[&] { return corvane_ingest_start("../x", nullptr, nullptr, &out); }, 4, "ingest start for config=../x"},
        {[&] { return corvane_ingest_start("a/b", nullptr, nullptr, &out); }, 4, "ingest start for config=a/b"},
        {[&] { return corvane_ingest_start("a\\b", nullptr, nullptr, &out); }, 4, "ingest start for config=a\\b"},
        {[&] { return corvane_ingest_start("c:x", nullptr, nullptr, &out); }, 4, "ingest start for config=c:x"},
        {[&] { return corvane_ingest_start(".", nullptr, nullptr, &out); }, 4, "ingest start for config=."},
        {[&] { return corvane_ingest_start("..", nullptr, nullptr, &out); }, 4, "ingest start for config=.."},
        {[&] { return corvane_ingest_start(g, nullptr, nullptr, nullptr); }, 4, "ingest start for pInstance=nullptr"},
        {[&] { return corvane_ingest_start(g, "", nullptr, &out); }, 2, "ingest start for commonData="},
        {[&] { return corvane_ingest_start(g, "[1]", nullptr, &out); }, 2, "ingest start for commonData=[1]"},
        {[&] { return corvane_ingest_stop(nullptr); }, 4, "stop for instance=" + kNullHandle},
        {[&] { return corvane_ingest_stop_v2(nullptr, &Completion::record, nullptr); }, 4,
         "stop for instance=" + kNullHandle},
        {[&] { return corvane_ingest_flush(nullptr, nullptr, nullptr); }, 4, "flush for instance=" + kNullHandle},
        {[&] { return corvane_ingest_submitEvent(nullptr, "{}", 1, 0, 0); }, 4, "submitEvent for instance=(nullptr)"},
        {[&] { return corvane_ingest_submitAnonEvent(kForeign, nullptr, 1); }, 4, "submitEvent with json=(nullptr)"},
        {[&] { return corvane_ingest_submitAuthEvent(kForeign, nullptr, 1); }, 4, "submitEvent with json=(nullptr)"},
        {[&] { return corvane_ingest_addCommonAttribute(nullptr, "k", "v"); }, 4,
         "add common attribute for instance=" + kNullHandle},
        {[&] { return corvane_ingest_addCommonAttribute(kForeign, nullptr, "v"); }, 4,
         "add common attribute for key=(nullptr)"},
        {[&] { return corvane_ingest_addCommonAttribute(kForeign, "", "v"); }, 4, "add common attribute for key="},
        {[&] { return corvane_ingest_addCommonAttribute(kForeign, "k", ""); }, 4, "add common attribute for value="},
        {[&] { return corvane_ingest_removeCommonAttribute(nullptr, "k"); }, 4,
         "remove common attribute for instance=" + kNullHandle},
        {[&] { return corvane_ingest_removeCommonAttribute(kForeign, nullptr); }, 4,
         "remove common attribute for key=(nullptr)"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(c.call(), c.result) << c.line;
        EXPECT_TRUE(log.has(CORVANE_LOG_ERROR, "api", c.line)) << c.line;
        EXPECT_TRUE(log.contains("exception ")) << c.line << ": the guard names the failure";
        for (const auto& message : log.messages("api")) EXPECT_FALSE(message.starts_with("Begin ")) << message;
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dataRoot() / guid));
}

TEST(IngestExports, AHandleThatWasNeverStartedIsNotFound) {
    LogRecorder log;
    const std::function<int()> calls[] = {
        [] { return corvane_ingest_flush(kForeign, nullptr, nullptr); },
        [] { return corvane_ingest_submitEvent(kForeign, "{}", 1, 1, 0); },
        [] { return corvane_ingest_addCommonAttribute(kForeign, "k", "v"); },
        [] { return corvane_ingest_removeCommonAttribute(kForeign, "k"); },
        [] { return corvane_ingest_stop(kForeign); },
    };
    for (const auto& call : calls) {
        log.clear();
        EXPECT_EQ(call(), CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);
        // Only the guard reports it.
        for (const auto& line : log.lines()) {
            if (line.level == CORVANE_LOG_ERROR) {
                EXPECT_NE(line.module, "api") << line.message;
            }
        }
    }

    Completion completion;
    EXPECT_EQ(corvane_ingest_stop_v2(kForeign, &Completion::record, &completion), 0);
    ASSERT_TRUE(completion.wait());
    EXPECT_EQ(completion.instance, kForeign);
    EXPECT_EQ(completion.code, CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);
}

TEST(IngestExports, OneInstancePerConfigurationGuid) {
    StartedInstance first;
    ASSERT_EQ(first.result(), 0);
    ASSERT_NE(first.handle(), nullptr);

    corvane_IngestInstance* again = nullptr;
    EXPECT_EQ(corvane_ingest_start(first.guid().c_str(), R"({"ignored":"yes"})", nullptr, &again), 0);
    EXPECT_EQ(again, first.handle());

    std::string upper = first.guid();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    StartedInstance other(upper);
    ASSERT_EQ(other.result(), 0);
    EXPECT_NE(other.handle(), first.handle());
}

TEST(IngestExports, SubmitsAndAttributesReachTheInstance) {
    LogRecorder log;
    StartedInstance instance(freshGuid(), R"({"app":"tests"})");
    ASSERT_EQ(instance.result(), 0);
    corvane_IngestInstance* h = instance.handle();

    EXPECT_EQ(corvane_ingest_addCommonAttribute(h, "build", "42"), 0);
    EXPECT_EQ(corvane_ingest_removeCommonAttribute(h, "never-added"), 0);
    EXPECT_EQ(corvane_ingest_submitAnonEvent(h, R"({"event.type":"click"})", 1), 0);

    log.clear();
    const char* json = R"({"event.type":"view"})";
    EXPECT_EQ(corvane_ingest_submitEvent(h, json, 2, 0, 0), 0);
    const auto begin = log.find("Begin submitEvent for instance=");
    ASSERT_EQ(begin.size(), 1u);
    const std::string text = begin[0].message.substr(std::string("Begin ").size());
    EXPECT_TRUE(text.ends_with(std::string(" json=") + json + " batch=2 auth=0 validate=0")) << text;
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "Begin " + text));
    EXPECT_TRUE(log.has(CORVANE_LOG_INFO, "api", "End " + text));

    // The export passes an empty text on; the instance refuses it as it refuses any other non-object.
    EXPECT_EQ(corvane_ingest_submitAnonEvent(h, "", 1), CORVANE_ERROR_INVALID_JSON);
    EXPECT_EQ(corvane_ingest_submitAuthEvent(h, "[1]", 1), CORVANE_ERROR_INVALID_JSON);
}

TEST(IngestExports, AStopEndsTheHandle) {
    StartedInstance instance;
    ASSERT_EQ(instance.result(), 0);
    corvane_IngestInstance* h = instance.handle();
    EXPECT_EQ(instance.stop(), 0);

    EXPECT_EQ(corvane_ingest_stop(h), CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);
    EXPECT_EQ(corvane_ingest_submitAnonEvent(h, "{}", 1), CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);
    Completion completion;
    EXPECT_EQ(corvane_ingest_stop_v2(h, &Completion::record, &completion), 0);
    ASSERT_TRUE(completion.wait());
    EXPECT_EQ(completion.code, CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);

    // The configuration starts again, as a new instance.
    StartedInstance restarted(instance.guid());
    EXPECT_EQ(restarted.result(), 0);
}

// A flush completion runs as one of the instance's own tasks, and stopping the instance waits for those.
struct StopFromFlush {
    Completion stopped;
    std::atomic<int> synchronous{-1};
    std::atomic<int> asynchronous{-1};

    static void onFlushed(corvane_IngestInstance* instance, int, void* context) {
        auto* self = static_cast<StopFromFlush*>(context);
        self->synchronous = corvane_ingest_stop(instance);
        self->asynchronous = corvane_ingest_stop_v2(instance, &Completion::record, &self->stopped);
    }
};

TEST(IngestExports, ASynchronousStopFromTheInstancesOwnFlushCompletionIsRefused) {
    StartedInstance instance;
    ASSERT_EQ(instance.result(), 0);
    StopFromFlush test;
    ASSERT_EQ(corvane_ingest_flush(instance.handle(), &StopFromFlush::onFlushed, &test), 0);

    ASSERT_TRUE(test.stopped.wait());
    EXPECT_EQ(test.synchronous, CORVANE_ERROR_PRECONDITION_FAILED);
    EXPECT_EQ(test.asynchronous, 0);
    EXPECT_EQ(test.stopped.instance, instance.handle());
    EXPECT_EQ(test.stopped.code, 0);
    EXPECT_EQ(corvane_ingest_submitAnonEvent(instance.handle(), "{}", 1), CORVANE_ERROR_INGEST_INSTANCE_NOT_FOUND);
}

}  // namespace
}  // namespace corvane::test
