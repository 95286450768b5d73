#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace vexil::v1 {

template <typename Signature>
class task;

// A move-only, type-erased callable: what the pools, the serial queues and the futures carry.
//
// A callable of up to 48 bytes that moves without throwing lives inside the task; a larger one gets a heap block of
// its own when the task is made, so moving a task never allocates. A task<void(...)> takes only callables that
// return nothing, which keeps an overload set over task<void()> and task<T()> unambiguous.
template <typename Result, typename... Args>
class task<Result(Args...)> {
    static constexpr std::size_t kInlineSize = 48;

    template <typename F>
    static constexpr bool kAccepts = std::is_void_v<Result> ? std::is_void_v<std::invoke_result_t<F&, Args...>>
                                                            : std::is_invocable_r_v<Result, F&, Args...>;

public:
    task() noexcept = default;
    task(std::nullptr_t) noexcept {}  // NOLINT: an empty task converts from nullptr like a std::function

    template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, task> && std::is_invocable_v<std::decay_t<F>&, Args...> &&
             kAccepts<std::decay_t<F>>)
        task(F&& callable) {  // NOLINT: implicit, so that a lambda can be passed where a task is expected
        using Stored = std::decay_t<F>;
        if constexpr (fitsInline<Stored>()) {
            ::new (static_cast<void*>(storage_)) Stored(std::forward<F>(callable));
            model_ = &inlineModel<Stored>;
        } else {
            ::new (static_cast<void*>(storage_)) Stored*(new Stored(std::forward<F>(callable)));
            model_ = &heapModel<Stored>;
        }
    }

    task(task&& other) noexcept { takeFrom(other); }

    task& operator=(task&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }

    ~task() { reset(); }

    explicit operator bool() const noexcept { return model_ != nullptr; }

    // Raises std::bad_function_call when the task is empty.
    Result operator()(Args... args) {
        if (model_ == nullptr) throw std::bad_function_call();
        return model_->invoke(storage_, std::forward<Args>(args)...);
    }

private:
    struct Model {
        Result (*invoke)(void* storage, Args&&... args);
        void (*moveTo)(void* from, void* to) noexcept;  // leaves `from` destroyed
        void (*destroy)(void* storage) noexcept;
    };

    template <typename F>
    static constexpr bool fitsInline() {
        // NOLINTNEXTLINE(misc-redundant-expression): the comparisons are constants that differ between callables
        return sizeof(F) <= kInlineSize && alignof(F) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<F>;
    }

    template <typename F>
    static F& inlineTarget(void* storage) noexcept {
        return *std::launder(static_cast<F*>(storage));
    }

    template <typename F>
    static F*& heapTarget(void* storage) noexcept {
        return *std::launder(static_cast<F**>(storage));
    }

    template <typename F>
    static constexpr Model inlineModel{
        [](void* storage, Args&&... args) -> Result {
            return std::invoke(inlineTarget<F>(storage), std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept {
            ::new (to) F(std::move(inlineTarget<F>(from)));
            inlineTarget<F>(from).~F();
        },
        [](void* storage) noexcept { inlineTarget<F>(storage).~F(); },
    };

    template <typename F>
    static constexpr Model heapModel{
        [](void* storage, Args&&... args) -> Result {
            return std::invoke(*heapTarget<F>(storage), std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept { ::new (to) F*(heapTarget<F>(from)); },
        [](void* storage) noexcept { delete heapTarget<F>(storage); },
    };

    void takeFrom(task& other) noexcept {
        if (other.model_ == nullptr) return;
        other.model_->moveTo(other.storage_, storage_);
        model_ = std::exchange(other.model_, nullptr);
    }

    void reset() noexcept {
        if (model_ != nullptr) std::exchange(model_, nullptr)->destroy(storage_);
    }

    const Model* model_ = nullptr;
    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
};

}  // namespace vexil::v1
