// Apple's C++ library (libc++) has no std::move_only_function yet, which the rest of the code uses
// as C++23 has it. Apple builds put this header ahead of every C++ source: it supplies the
// unqualified call signatures the code uses, and steps aside once the library has its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <version>

#if !defined(__cpp_lib_move_only_function)

namespace std {

template <class Signature>
class move_only_function;

template <class R, class... Args>
class move_only_function<R(Args...)> {
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args&&... args) = 0;
  };

  template <class F>
  struct Holder final : Callable {
    F f;
    template <class G>
    explicit Holder(G&& g) : f(std::forward<G>(g)) {}
    R call(Args&&... args) override { return std::invoke_r<R>(f, std::forward<Args>(args)...); }
  };

  template <class F>
  static constexpr bool kAccepts = !is_same_v<remove_cvref_t<F>, move_only_function> &&
                                   !is_same_v<remove_cvref_t<F>, nullptr_t> &&
                                   is_invocable_r_v<R, decay_t<F>&, Args...>;

 public:
  using result_type = R;

  move_only_function() noexcept = default;
  move_only_function(nullptr_t) noexcept {}
  template <class F, enable_if_t<kAccepts<F>, int> = 0>
  move_only_function(F&& f) {
    using D = decay_t<F>;
    if constexpr (is_pointer_v<D> || is_member_pointer_v<D>) {
      if (f == nullptr) return;
    }
    callable_ = std::make_unique<Holder<D>>(std::forward<F>(f));
  }
  move_only_function(move_only_function&&) noexcept = default;
  move_only_function& operator=(move_only_function&&) noexcept = default;
  move_only_function& operator=(nullptr_t) noexcept {
    callable_.reset();
    return *this;
  }
  template <class F, enable_if_t<kAccepts<F>, int> = 0>
  move_only_function& operator=(F&& f) {
    move_only_function(std::forward<F>(f)).swap(*this);
    return *this;
  }
  ~move_only_function() = default;

  void swap(move_only_function& other) noexcept { callable_.swap(other.callable_); }
  explicit operator bool() const noexcept { return static_cast<bool>(callable_); }
  R operator()(Args... args) { return callable_->call(std::forward<Args>(args)...); }

  friend bool operator==(const move_only_function& f, nullptr_t) noexcept { return !f; }

 private:
  unique_ptr<Callable> callable_;
};

}  // namespace std

#endif
