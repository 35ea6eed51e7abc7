#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "segdl/verbose.h"

namespace segdltest {

// Collects the downloader's log texts; the functor may be called from any thread.
class VerboseLog {
 public:
  segdl::VerboseFunctor Functor() {
    return [state = state_](const std::string& text) {
      std::lock_guard lock(state->mutex);
      state->text += text;
    };
  }
  std::string Text() const {
    std::lock_guard lock(state_->mutex);
    return state_->text;
  }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  struct State {
    std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace segdltest
