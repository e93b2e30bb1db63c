#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velloway {

// Ends a subscription when it is destroyed.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<void> token) : token_(std::move(token)) {}
    void cancel() { token_.reset(); }

private:
    std::shared_ptr<void> token_;
};

// A value that the user interface observes. It is read and changed on one thread (the main
// thread); subscribers hear of a change only when the new value differs from the old one.
// A subscriber may cancel any subscription, its own included, while being notified.
template <typename T> class Published {
public:
    using Observer = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}

    const T& get() const { return value_; }

    // Stores and announces `value` if it differs; returns whether it did.
    bool set(T value) {
        if (value == value_) {
            return false;
        }
        value_ = std::move(value);
        notify();
        return true;
    }

    [[nodiscard]] Subscription subscribe(Observer observer) const {
        auto shared = std::make_shared<Observer>(std::move(observer));
        std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
        observers_.push_back(shared);
        return Subscription(shared);
    }

private:
    void notify() const {
        const auto current = observers_; // subscriptions may change during the calls
        for (const auto& weak : current) {
            if (const auto observer = weak.lock()) {
                (*observer)(value_);
            }
        }
    }

    T value_;
    mutable std::vector<std::weak_ptr<Observer>>
        observers_; // subscribing does not change the value
};

} // namespace velloway
