/*
 * Checks what the logging macros add to a statement and when they skip it. Statements are placed
 * in a free function, in members of Widget and in a lambda, and a CaptureLogger records the
 * module, function, file, level and message that arrive. The other tests cover the level check,
 * which comes before the arguments are evaluated, the case without a logger, and exceptions thrown
 * while a line is built or written.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/logging/log.h"
#include "support/capture_logger.h"

namespace {

// The macros find kLogModule by ordinary name lookup, so the innermost declaration wins: Widget's
// member hides this one, and the local constant in blockModule hides Widget's.
constexpr const char* kLogModule = "outer";

int evaluations = 0;
// Leaves a trace when a macro evaluates its arguments.
int evaluated() {
    return ++evaluations;
}

std::string logFromFreeFunction() {
    CORVANE_LOG(info, "free %d", 1);
    return "";
}

}  // namespace

namespace corvane::sample {

// The names expected from these members carry no return type, parameters, template arguments or
// qualifiers such as const and &&. The brackets of operator() and the space in operator bool
// belong to the name and must survive.
struct Widget {
    static constexpr const char* kLogModule = "widget";

    void plain() const { CORVANE_LOG(info, "plain"); }
    template <typename T>
    T templated(T value) {
        CORVANE_SLOG(info, "templated " << value);
        return value;
    }
    bool operator()(int) && {
        CORVANE_LOG(info, "call");
        return true;
    }
    explicit operator bool() const {
        CORVANE_LOG(info, "conversion");
        return true;
    }
    void blockModule() {
        constexpr const char* kLogModule = "inner";
        CORVANE_LOG(info, "block");
    }
};

}  // namespace corvane::sample

TEST(LogStatement, NamesTheQualifiedFunctionAndTheModuleInScope) {
    corvane::test::CaptureLogger capture;
    corvane::sample::Widget widget;
    logFromFreeFunction();
    widget.plain();
    widget.templated(2.5);
    // The call operator is &&-qualified and therefore needs a temporary.
    corvane::sample::Widget{}(1);
    (void)static_cast<bool>(widget);
    widget.blockModule();

    // In the order of the calls above, since lines are compared by index.
    const struct {
        const char* module;
        const char* function;
    } expected[] = {
        {"outer", "{anonymous}::logFromFreeFunction"},        {"widget", "corvane::sample::Widget::plain"},
        {"widget", "corvane::sample::Widget::templated"},     {"widget", "corvane::sample::Widget::operator()"},
        {"widget", "corvane::sample::Widget::operator bool"}, {"inner", "corvane::sample::Widget::blockModule"},
    };
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].module, expected[i].module) << i;
        EXPECT_EQ(lines[i].function, expected[i].function) << i;
        EXPECT_EQ(lines[i].file, "log_statement_test.cpp") << i;
        EXPECT_EQ(lines[i].level, static_cast<int>(corvane::LogLevel::info)) << i;
    }
    EXPECT_EQ(lines[2].message, "templated 2.5");
}

TEST(LogStatement, InsideALambdaNamesTheLambda) {
    corvane::test::CaptureLogger capture;
    [] { CORVANE_LOG(warn, "from lambda"); }();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix, so text after <lambda()> is accepted.
    EXPECT_EQ(lines[0].function.rfind("LogStatement_InsideALambdaNamesTheLambda_Test::TestBody()::<lambda()>"), 0u)
        << lines[0].function;
}

TEST(LogStatement, EvaluatesNothingBelowTheLoggersLevel) {
    corvane::test::CaptureLogger capture(corvane::LogLevel::error);
    // The counter is shared by the tests in this file, so it starts afresh here.
    evaluations = 0;
    CORVANE_LOG(warn, "%d", evaluated());
    CORVANE_SLOG(info, "value " << evaluated());
    CORVANE_LOG_SCOPE(debug, "scope " << evaluated());
    EXPECT_EQ(evaluations, 0);
    CORVANE_SLOG(error, "value " << evaluated());
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"value 1"});
}

TEST(LogStatement, LevelOffDropsEvenAlways) {
    corvane::test::CaptureLogger capture(corvane::LogLevel::off);
    CORVANE_LOG(always, "never");
    // The same statement passes once the level is raised from off to always, so it was the level
    // that dropped it.
    capture.setLevel(corvane::LogLevel::always);
    CORVANE_LOG(always, "now");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"now"});
}

TEST(LogStatement, WithoutALoggerIsDropped) {
    ASSERT_EQ(corvane::getLogger(), nullptr);
    CORVANE_LOG(always, "nobody listens");
    CORVANE_SLOG(error, "nobody " << evaluated());
}

namespace {

class ThrowingLogger final : public corvane::Logger {
public:
    // The most detailed level, so that statements pass the level check and really reach the
    // throwing calls.
    int getLevel() const override { return static_cast<int>(corvane::LogLevel::trace); }
    void setLevel(int) override {}
    void log(int, const char*, const char*, const char*, int, const char*, ...) override {
        throw std::runtime_error("printf");
    }
    void log(int, const char*, const char*, const char*, int, std::ostringstream&) override {
        throw std::runtime_error("stream");
    }
};

struct Unprintable {};
std::ostream& operator<<(std::ostream&, const Unprintable&) {
    throw std::runtime_error("insert");
}

}  // namespace

TEST(LogStatement, NeverLetsAnExceptionOut) {
    // Installing and removing a logger write lines through it as well, so these calls outside
    // EXPECT_NO_THROW must also survive its exceptions.
    corvane::setLogger(std::make_unique<ThrowingLogger>());
    EXPECT_NO_THROW({
        CORVANE_LOG(error, "x");
        CORVANE_SLOG(error, "x");
        CORVANE_LOG_SCOPE(info, "scope");
    });
    corvane::resetLogger();

    corvane::test::CaptureLogger capture;
    // Here the exception comes from the insertion, before the logger is called. The whole line is
    // lost, including the "before " already in the stream.
    EXPECT_NO_THROW(CORVANE_SLOG(error, "before " << Unprintable{}));
    EXPECT_TRUE(capture.lines().empty());
}
