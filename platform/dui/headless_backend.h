#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dui/backend.h"

// A backend without a display: windows keep their state and their last frame as an image, input
// is injected by calling the window's methods, and frames can be written as PNG files.
//
// Threads: everything on the UI thread except Wake. Scripted steps (Script) run on the UI thread
// when its loop would otherwise wait: they stand in for the user while a modal run blocks the
// test's thread.
namespace dui {

class HeadlessBackend final : public Backend {
 public:
  static constexpr Size kScreen{1920, 1080};

  class Window final : public NativeWindow {
   public:
    Window(const NativeWindowOptions& options, NativeEvents& events, HeadlessBackend& backend);
    ~Window() override;

    void SetCaption(const std::string& caption) override { caption_ = caption; }
    void SetIcon(std::shared_ptr<const Picture> icon) override { icon_ = std::move(icon); }
    void SetSize(Size size) override { size_ = size; }
    void Centre() override;
    void SetShowState(ShowState state) override { state_ = state; }
    void Raise() override { ++raised_; }
    // Frames are kept as they are, shadow and all.
    bool HasAlpha() const override { return true; }
    void Present(cairo_surface_t* frame, int margin) override;
    void AdoptDialog(long pid) override { dialog_pid_ = pid; }
    void ReleaseDialog() override { dialog_pid_ = 0; }

    // Input as the window system would deliver it, in client coordinates.
    void PointerMove(Point point) { events_.OnPointerMove(point); }
    void PointerPress(Point point) { events_.OnPointerPress(point); }
    void PointerRelease(Point point) { events_.OnPointerRelease(point); }
    void CloseRequest() { events_.OnCloseRequest(); }
    // The window system changing the state on its own (another program, the window manager).
    void ShowStateChanged(ShowState state) {
      state_ = state;
      events_.OnShowStateChanged(state);
    }
    bool IsDragArea(Point point) { return events_.IsDragArea(point); }

    const std::string& class_name() const { return class_name_; }
    const std::string& caption() const { return caption_; }
    bool has_icon() const { return icon_ != nullptr; }
    Size size() const { return size_; }
    Point position() const { return position_; }
    ShowState state() const { return state_; }
    int raised() const { return raised_; }
    // The process whose dialog the window has adopted; 0: none.
    long dialog_pid() const { return dialog_pid_; }
    int frames() const { return frames_; }
    // Writes the last frame (with its shadow margin) as PNG; false when none was presented or
    // the file cannot be written.
    bool WritePng(const std::filesystem::path& path) const;

   private:
    NativeEvents& events_;
    HeadlessBackend& backend_;
    NativeWindow* owner_;
    std::string class_name_;
    std::string caption_;
    std::shared_ptr<const Picture> icon_;
    Size size_;
    Point position_;
    ShowState state_ = ShowState::kHidden;
    int raised_ = 0;
    long dialog_pid_ = 0;
    int frames_ = 0;
    cairo_surface_t* frame_ = nullptr;
  };

  std::unique_ptr<NativeWindow> CreateWindow(const NativeWindowOptions& options, NativeEvents& events) override;
  // Runs one scripted step if there is one; else waits for Wake or the time-out. Without a
  // time-out, a wait that nothing ends within the stall limit is a test that can never finish:
  // it is logged and the process aborts rather than hang.
  void WaitForEvents(std::optional<std::chrono::milliseconds> timeout) override;
  void Wake() override;

  // Steps to run, in order, each time the loop is idle.
  void Script(std::function<void()> step);
  size_t pending_steps() const;
  // For a step that lets another thread answer the loop (a program it started, a request): waits
  // until something has been posted or `limit` has passed. The loop then takes what was posted
  // before it runs a further step. True when woken.
  bool AwaitWake(std::chrono::milliseconds limit);
  void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }

  const std::vector<Window*>& windows() const { return windows_; }

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
  std::deque<std::function<void()>> steps_;
  std::chrono::milliseconds stall_limit_{60000};
  std::vector<Window*> windows_;
};

}  // namespace dui
