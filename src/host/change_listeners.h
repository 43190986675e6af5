#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace pavo {

// The listeners of a controller's changes, held by the controller in a shared pointer. A
// subscription ends when its handle goes, and a handle outliving the controller is harmless.
class ChangeListeners : public std::enable_shared_from_this<ChangeListeners> {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(std::weak_ptr<ChangeListeners> listeners, std::uint64_t id)
        : listeners_(std::move(listeners)), id_(id) {}
    Subscription(Subscription&& other) noexcept
        : listeners_(std::move(other.listeners_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
      end();
      listeners_ = std::move(other.listeners_);
      id_ = std::exchange(other.id_, 0);
      return *this;
    }
    ~Subscription() { end(); }
    void end() {
      if (auto listeners = listeners_.lock()) listeners->listeners_.erase(id_);
      listeners_.reset();
    }

   private:
    std::weak_ptr<ChangeListeners> listeners_;
    std::uint64_t id_ = 0;
  };

  [[nodiscard]] Subscription add(std::function<void()> listener) {
    const std::uint64_t id = next_++;
    listeners_.emplace(id, std::move(listener));
    return {weak_from_this(), id};
  }

  // Calls every listener, in the order they subscribed; one may end its own or another's
  // subscription while it runs.
  void notify() {
    for (auto at = listeners_.begin(); at != listeners_.end();) {
      const std::uint64_t id = at->first;
      auto listener = at->second;
      listener();
      at = listeners_.upper_bound(id);
    }
  }

 private:
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_ = 1;
};

}  // namespace pavo
