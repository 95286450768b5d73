#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "concurrency/task.h"

namespace vexil::v1 {

// The library's own failures of a shared state. Code 1 is a broken promise (the task was dropped unrun), 2 a failed
// reduction, 3 a future without a state.
class future_error : public std::logic_error {
public:
    explicit future_error(int code) : std::logic_error(""), code_(code) {}

    int code() const noexcept { return code_; }
    const char* what() const noexcept override;

private:
    int code_;
};

namespace detail {

// The reading end of a shared state: it completes once, with a value or with an exception. The completing thread
// writes the result before it publishes `ready`, so a reader that sees ready sees the result too.
template <typename T>
class shared_base {
public:
    virtual ~shared_base() = default;

    bool ready() const noexcept { return ready_.load(std::memory_order_acquire); }

    // Not ready: nothing. Ready with an exception: raises it again. Otherwise the value.
    std::optional<T> result() const {
        if (!ready()) return std::nullopt;
        if (error_) std::rethrow_exception(error_);
        return value_;
    }

protected:
    void setValue(T value) {
        value_ = std::move(value);
        ready_.store(true, std::memory_order_release);
    }

    void setError(std::exception_ptr error) noexcept {
        error_ = std::move(error);
        ready_.store(true, std::memory_order_release);
    }

private:
    std::optional<T> value_;
    std::exception_ptr error_;
    std::atomic<bool> ready_ = false;
};

template <typename Signature>
class shared;

// The full shared state: the reading end and the stored function, which is emptied once it has run or failed.
template <typename Result, typename... Args>
class shared<Result(Args...)> final : public shared_base<Result> {
public:
    explicit shared(task<Result(Args...)> function) : function_(std::move(function)) {}

    // Runs the function once; its result or its exception completes the state.
    void invoke(Args... args) {
        if (!function_) return;
        try {
            this->setValue(function_(std::forward<Args>(args)...));
        } catch (...) {
            this->setError(std::current_exception());
        }
        function_ = nullptr;
    }

    // Completes the state with `error` unless the function has already run.
    void fail(std::exception_ptr error) {
        if (!function_) return;
        this->setError(std::move(error));
        function_ = nullptr;
    }

private:
    task<Result(Args...)> function_;
};

}  // namespace detail

// The reading end of a shared state. The state lives as long as a future (or a running task) holds it.
template <typename T>
class future {
public:
    future() = default;
    explicit future(std::shared_ptr<detail::shared_base<T>> state) : state_(std::move(state)) {}

    bool valid() const noexcept { return state_ != nullptr; }

    // False until the state completes; then true for a value, and the stored exception raised again otherwise.
    bool is_ready() const { return result().has_value(); }

    // The value once the state completed with one; nothing while it is pending; a stored exception is raised again.
    std::optional<T> result() const {
        if (!state_) throw future_error(3);
        return state_->result();
    }

private:
    std::shared_ptr<detail::shared_base<T>> state_;
};

template <typename Signature>
class packaged_task;

// The callable end of a shared state. It never keeps the state alive: once every future is gone, calling it does
// nothing and its function never runs. Destroyed unrun, it completes the state with a broken promise.
template <typename Result, typename... Args>
class packaged_task<Result(Args...)> {
public:
    packaged_task() = default;
    explicit packaged_task(std::weak_ptr<detail::shared<Result(Args...)>> state) : state_(std::move(state)) {}
    packaged_task(packaged_task&&) noexcept = default;
    packaged_task& operator=(packaged_task&& other) noexcept {
        if (this != &other) {
            breakPromise();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~packaged_task() { breakPromise(); }

    void operator()(Args... args) {
        if (const auto state = state_.lock()) state->invoke(std::forward<Args>(args)...);
    }

private:
    void breakPromise() noexcept {
        if (const auto state = state_.lock()) state->fail(std::make_exception_ptr(future_error(1)));
        state_.reset();
    }

    std::weak_ptr<detail::shared<Result(Args...)>> state_;
};

namespace detail {

template <typename Signature>
struct signature_result;

template <typename Result, typename... Args>
struct signature_result<Result(Args...)> {
    using type = Result;
};

}  // namespace detail

// A shared state over `function`, with its callable end and its reading end.
template <typename Signature, typename F>
auto make_packaged_task(F&& function) {
    using Result = typename detail::signature_result<Signature>::type;
    auto state = std::make_shared<detail::shared<Signature>>(task<Signature>(std::forward<F>(function)));
    packaged_task<Signature> callable(state);
    return std::pair{std::move(callable), future<Result>(std::move(state))};
}

// Hands `function` to `executor` as a packaged task and returns the future of its result.
template <typename Executor, typename F>
auto async(Executor&& executor, F&& function) {
    using Result = std::invoke_result_t<std::decay_t<F>&>;
    auto [callable, result] = make_packaged_task<Result()>(std::forward<F>(function));
    std::forward<Executor>(executor)(task<void()>(std::move(callable)));
    return result;
}

// A future that is ready at once with `value`.
template <typename T>
future<std::decay_t<T>> make_ready_future(T&& value) {
    using Value = std::decay_t<T>;
    auto state = std::make_shared<detail::shared<Value(Value)>>([](Value v) { return v; });
    state->invoke(std::forward<T>(value));
    return future<Value>(std::move(state));
}

}  // namespace vexil::v1
