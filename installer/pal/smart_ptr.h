// A shared owning pointer whose counter is guarded by a PAL::Mutex. The
// counter holds a use count (owners of the object) and a weak count (holders
// of the counter); the object goes when the use count reaches 0, the counter
// when the weak count does. Nothing in this system copies a smart pointer,
// so no copy is offered.
#pragma once

#include <new>
#include <utility>

#include "installer/pal/exception.h"
#include "installer/pal/mutex.h"

namespace PAL {

class RefCounterBase {
 public:
  RefCounterBase(unsigned useCount, unsigned weakCount) : useCount_(useCount), weakCount_(weakCount) {}
  virtual ~RefCounterBase() = default;
  RefCounterBase(const RefCounterBase&) = delete;
  RefCounterBase& operator=(const RefCounterBase&) = delete;

  // Deletes the managed object; the plain counter of an empty pointer has none.
  virtual void Dispose() {}
  // Deletes the counter itself.
  virtual void Destroy() { delete this; }

  // Drops one use and one weak reference; disposes of the object and the
  // counter when their counts reach 0, after the lock is released.
  void Release() {
    unsigned use = 0, weak = 0;
    {
      MutexLock lock(mutex_);
      use = --useCount_;
      weak = --weakCount_;
    }
    if (use == 0) Dispose();
    if (weak == 0) Destroy();
  }

 private:
  unsigned useCount_;
  unsigned weakCount_;
  Mutex mutex_;
};

template <typename T> struct TypeSafeDeleter {
  void operator()(T* p) const {
    static_assert(sizeof(T) > 0, "deleting an incomplete type");
    delete p;
  }
};

template <typename P, typename D> class RefCounterBaseImpl;

template <typename T, typename D> class RefCounterBaseImpl<T*, D> : public RefCounterBase {
 public:
  explicit RefCounterBaseImpl(T* p) : RefCounterBase(1, 1), ptr_(p) {}
  void Dispose() override {
    if (ptr_) deleter_(ptr_);
  }

 private:
  T* ptr_;
  D deleter_;
};

template <typename T> class SmartPtr {
 public:
  SmartPtr() : ptr_(nullptr), counter_(new RefCounterBase(1, 1)) {}
  explicit SmartPtr(T* p) : ptr_(p), counter_(MakeCounter(p)) {}
  ~SmartPtr() { counter_->Release(); }
  SmartPtr(const SmartPtr&) = delete;
  SmartPtr& operator=(const SmartPtr&) = delete;

  // Takes ownership of p and releases the object held so far. Resetting to
  // the object already held is a programming error.
  void reset(T* p = nullptr) {
    if (p != nullptr && p == ptr_) throw AssertFailure(u"ptr == m_ptr", __LINE__, "smartptr");
    SmartPtr other(p);
    std::swap(ptr_, other.ptr_);
    std::swap(counter_, other.counter_);
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  static RefCounterBase* MakeCounter(T* p) {
    try {
      return new RefCounterBaseImpl<T*, TypeSafeDeleter<T>>(p);
    } catch (const std::bad_alloc&) {
      TypeSafeDeleter<T>()(p);
      throw;
    }
  }

  T* ptr_;
  RefCounterBase* counter_;
};

}  // namespace PAL
