/*
 * Implements the display-less backend. Each Window records what the toolkit sets on it and keeps a
 * reference to the last frame presented. A window adds itself to the backend's windows_ list when
 * it is created and removes itself when it is destroyed. The event wait either runs the next
 * scripted step or blocks on the condition variable until Wake sets the flag. A pending wake is
 * always handled before any further scripted step.
 */
#include "platform/dui/headless_backend.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dui/log.h"

namespace dui {

HeadlessBackend::Window::Window(const NativeWindowOptions& options, NativeEvents& events, HeadlessBackend& backend)
    : events_(events),
      backend_(backend),
      owner_(options.owner),
      class_name_(options.class_name),
      caption_(options.caption),
      size_(options.size) {}

HeadlessBackend::Window::~Window() {
  if (frame_) cairo_surface_destroy(frame_);
  // Erasing this pointer keeps windows() and Centre's owner lookup from reaching a destroyed
  // window.
  std::erase(backend_.windows_, this);
}

void HeadlessBackend::Window::Centre() {
  Rect area{0, 0, kScreen.width, kScreen.height};
  // The owner is matched by pointer among the live windows, so a null or destroyed owner falls
  // back to the whole screen.
  auto owner = std::find(backend_.windows_.begin(), backend_.windows_.end(), owner_);
  if (owner != backend_.windows_.end()) {
    Window* o = *owner;
    area = {o->position_.x, o->position_.y, o->position_.x + o->size_.width, o->position_.y + o->size_.height};
  }
  // Example: a 464x220 window with no owner lands at ((1920-464)/2, (1080-220)/2) = (728, 430); a
  // window larger than the area gets a negative offset.
  position_ = {area.left + (area.Width() - size_.width) / 2, area.top + (area.Height() - size_.height) / 2};
}

void HeadlessBackend::Window::Present(cairo_surface_t* frame, int) {
  if (frame_) cairo_surface_destroy(frame_);
  // The surface is referenced, not copied, so the window shares the caller's frame; the previous
  // frame's reference is dropped first.
  frame_ = cairo_surface_reference(frame);
  ++frames_;
}

bool HeadlessBackend::Window::WritePng(const std::filesystem::path& path) const {
  if (frame_ == nullptr) return false;
  return cairo_surface_write_to_png(frame_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::unique_ptr<NativeWindow> HeadlessBackend::CreateWindow(const NativeWindowOptions& options, NativeEvents& events) {
  auto window = std::make_unique<Window>(options, events, *this);
  windows_.push_back(window.get());
  return window;
}

void HeadlessBackend::WaitForEvents(std::optional<std::chrono::milliseconds> timeout) {
  std::function<void()> step;
  {
    std::unique_lock lock(mutex_);
    // When a wake is pending, this turn only clears the flag and runs no step, so posted work is
    // taken before the next scripted step.
    if (!wake_ && !steps_.empty()) {
      step = std::move(steps_.front());
      steps_.pop_front();
    } else {
      auto limit = timeout.value_or(stall_limit_);
      bool woken = woken_.wait_for(lock, limit, [this] { return wake_; });
      // Only an untimed wait aborts; a wait that reaches a timer deadline just returns so the loop
      // can fire the timer.
      if (!woken && !timeout) {
        Log("headless backend: the loop waited {} ms with nothing scripted and nothing posted", limit.count());
        std::abort();
      }
      wake_ = false;
    }
  }
  if (step) step();
}

void HeadlessBackend::Wake() {
  std::lock_guard lock(mutex_);
  wake_ = true;
  woken_.notify_all();
}

void HeadlessBackend::Script(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  steps_.push_back(std::move(step));
}

bool HeadlessBackend::AwaitWake(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return woken_.wait_for(lock, limit, [this] { return wake_; });
}

size_t HeadlessBackend::pending_steps() const {
  std::lock_guard lock(mutex_);
  return steps_.size();
}

}  // namespace dui
