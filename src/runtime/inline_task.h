#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace pavo {

// A move-only `void()` callable kept inside the object when it is small (up to six pointers,
// enough for a frame and a weak owner), so handing work to a queue allocates nothing; a larger
// callable lives on the heap as std::function would put it.
class InlineTask {
 public:
  static constexpr std::size_t capacity = 6 * sizeof(void*);

  InlineTask() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InlineTask>>>
  InlineTask(F&& callable) {  // NOLINT: converting, as std::function is
    using Callable = std::decay_t<F>;
    if constexpr (fitsInline<Callable>()) {
      new (storage_) Callable(std::forward<F>(callable));
      ops_ = &inlineOps<Callable>;
    } else {
      new (storage_) Callable*(new Callable(std::forward<F>(callable)));
      ops_ = &heapOps<Callable>;
    }
  }
  InlineTask(InlineTask&& other) noexcept { take(other); }
  InlineTask& operator=(InlineTask&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  InlineTask(const InlineTask&) = delete;
  InlineTask& operator=(const InlineTask&) = delete;
  ~InlineTask() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->call(storage_); }

 private:
  struct Ops {
    void (*call)(void* storage);
    void (*move)(void* from, void* to);  // leaves `from` destroyed
    void (*destroy)(void* storage);
  };

  template <typename Callable>
  static constexpr bool fitsInline() {
    return sizeof(Callable) <= capacity && alignof(Callable) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<Callable>;
  }

  template <typename Callable>
  static constexpr Ops inlineOps{[](void* s) { (*static_cast<Callable*>(s))(); },
                                 [](void* from, void* to) {
                                   new (to) Callable(std::move(*static_cast<Callable*>(from)));
                                   static_cast<Callable*>(from)->~Callable();
                                 },
                                 [](void* s) { static_cast<Callable*>(s)->~Callable(); }};

  template <typename Callable>
  static constexpr Ops heapOps{
      [](void* s) { (**static_cast<Callable**>(s))(); },
      [](void* from, void* to) { new (to) Callable*(*static_cast<Callable**>(from)); },
      [](void* s) { delete *static_cast<Callable**>(s); }};

  void take(InlineTask& other) noexcept {
    ops_ = std::exchange(other.ops_, nullptr);
    if (ops_ != nullptr) ops_->move(other.storage_, storage_);
  }
  void reset() {
    if (auto* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[capacity];
  const Ops* ops_ = nullptr;
};

}  // namespace pavo
