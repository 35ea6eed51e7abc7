#pragma once

#include <memory>
#include <utility>

// The owned object that travels with a posted message. The sender gives it up when it posts; the
// loop hands it to the window's hook on the UI thread, or frees it when the window is gone, so a
// payload is freed exactly once whatever happens to the window.
namespace dui {

class Payload {
 public:
  virtual ~Payload() = default;
};

template <typename T>
class ValuePayload final : public Payload {
 public:
  explicit ValuePayload(T v) : value(std::move(v)) {}
  T value;
};

template <typename T>
std::unique_ptr<Payload> MakePayload(T value) {
  return std::make_unique<ValuePayload<T>>(std::move(value));
}

// The value carried by `payload` when it holds a T, else nullptr.
template <typename T>
T* PayloadValue(Payload* payload) {
  auto* typed = dynamic_cast<ValuePayload<T>*>(payload);
  return typed ? &typed->value : nullptr;
}

}  // namespace dui
