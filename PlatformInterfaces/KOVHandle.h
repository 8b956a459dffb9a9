#pragma once

#include <cstddef>
#include <utility>

// KOVHandle<T>: the reference-counted handle behind every `_var` type.
//
// Ownership: a raw pointer given to a handle (construction or assignment) brings one reference
// with it, which the handle takes over; it does not add one of its own. Copying a handle adds a
// reference, destroying or reassigning one releases it. Platform functions that hand back a raw
// component pointer hand back such a reference, so the pointer can go straight into a handle.
//
// A handle is as thread-safe as a plain pointer: one handle is not to be changed by two threads at
// once, but copies of it may live on different threads.
template <class T>
class KOVHandle {
 public:
  KOVHandle() noexcept = default;
  KOVHandle(std::nullptr_t) noexcept {}
  explicit KOVHandle(T* adopted) noexcept : object_(adopted) {}
  KOVHandle(const KOVHandle& other) noexcept : object_(other.object_) { Retain(); }
  KOVHandle(KOVHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ~KOVHandle() { Drop(); }

  KOVHandle& operator=(const KOVHandle& other) noexcept {
    KOVHandle(other).Swap(*this);
    return *this;
  }
  KOVHandle& operator=(KOVHandle&& other) noexcept {
    KOVHandle(std::move(other)).Swap(*this);
    return *this;
  }
  KOVHandle& operator=(T* adopted) noexcept {
    KOVHandle(adopted).Swap(*this);
    return *this;
  }
  KOVHandle& operator=(std::nullptr_t) noexcept {
    KOVHandle().Swap(*this);
    return *this;
  }

  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  T* Get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  friend bool operator==(const KOVHandle& handle, std::nullptr_t) noexcept {
    return handle.object_ == nullptr;
  }
  friend bool operator==(const KOVHandle& left, const KOVHandle& right) noexcept {
    return left.object_ == right.object_;
  }

  void Swap(KOVHandle& other) noexcept { std::swap(object_, other.object_); }

 private:
  void Retain() const noexcept {
    if (object_ != nullptr) object_->AddRef();
  }
  void Drop() noexcept {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }

  T* object_ = nullptr;
};
