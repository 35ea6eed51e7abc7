#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysinfo/graphics/gl_query.h"
#include "utils/graphic_info_dxdiag.h"

// The graphics facts the reports, the environment record and the diagnosis log read.
struct GraphicInfo {
  bool detected = false;  // Detect has finished once
  int32_t opengl_major_version = 0;
  int32_t opengl_minor_version = 0;
  std::string opengl_vendor;
  std::string opengl_renderer;
  std::string opengl_version = "0.0.0";  // GL_VERSION up to its first blank
  std::string graphics_vendor;           // GetGraphicVendor of vendor and renderer
  // The display-device report's driver facts of the card that the OpenGL driver belongs to.
  std::string opengl_driver_version;
  std::string opengl_driver_publish_date;
  // The other display adapter, when the machine has more than one.
  std::string second_gc_vendor;
  std::string second_gc_renderer;
  std::string second_gc_driver_version;
  std::string second_gc_driver_publish_date;
  int32_t graphic_card_count = 1;
};

// Which graphics processor the machine uses. The OpenGL facts come from the driver at most once
// a week per executable (the registry keeps them in between); the display-device facts come from
// the display-device report, which only the store process ("DuroviraZuraz" in its executable
// name) makes, once per process, and which every executable reads from the shared cache.
class GraphicInfoDetector {
 public:
  // What the detector asks the machine; tests replace it.
  struct Environment {
    std::wstring exe_name;                 // names the cache key, the stamp and the report file
    std::filesystem::path system_root;     // the display-device report reads <root>/sys
    std::function<uint64_t()> now_ms;      // milliseconds since 1970
    std::function<std::optional<platform::sysinfo::GlContextInfo>()> query_gl;
    std::chrono::milliseconds second_card_delay;  // before the report on the fresh path
  };
  // The running executable, the real file system, the system clock and the OpenGL driver; the
  // delay is 60 s.
  static Environment SystemEnvironment();

  // The process-wide detector over SystemEnvironment, made on first use.
  static GraphicInfoDetector& GetInstance();

  // Loads both registry caches, so that readers see cached facts before any detection.
  explicit GraphicInfoDetector(Environment environment);
  // Cancels a report still waiting for its delay, waits for one that runs.
  ~GraphicInfoDetector();
  GraphicInfoDetector(const GraphicInfoDetector&) = delete;
  GraphicInfoDetector& operator=(const GraphicInfoDetector&) = delete;

  // When the OpenGL facts are older than 7 days: asks the driver, saves, restarts the stamp and,
  // in the store process, starts the display-device report at once. Otherwise, in the store
  // process, when the shared cache has no card count yet, starts the delayed report. Then marks
  // the detection as done.
  void Detect();
  // Detect, then waits until a detection has finished.
  void DetectAndWait();
  // Starts the report after the delay, unless a report has been started in this process.
  void DelayGetSecondGraphicCardInfo();
  // Asks the driver (one query in the process at a time) and fills the OpenGL facts; display
  // devices that arrived before them are matched now.
  void FetchOpenglInfo();
  // Finds the OpenGL card and the second adapter among the devices and saves the display-device
  // facts. Only the first call does anything.
  void ApplyDxdiagCards(const std::vector<GraphicCardInfo>& cards);

  // A copy of the facts.
  GraphicInfo Info() const;

 private:
  void LoadCaches();
  void SaveOpenglSet();
  void SaveDxdiagSet();
  bool IsStoreProcess() const;
  // Starts the one report of this process (after `delay`) on the worker thread.
  void StartDxdiagWork(std::chrono::milliseconds delay);
  void DxdiagWork(std::chrono::milliseconds delay);

  const Environment env_;

  // Guards data_ and stopping_; detected_cv_ signals data_.detected, stop_cv_ stopping_.
  mutable std::mutex data_mutex_;
  std::condition_variable detected_cv_;
  std::condition_variable stop_cv_;
  GraphicInfo data_;
  bool stopping_ = false;

  // Guards pending_cards_: report devices that arrived before the OpenGL vendor was known.
  std::mutex pending_mutex_;
  std::vector<GraphicCardInfo> pending_cards_;

  std::once_flag dxdiag_once_;
  std::once_flag match_once_;
  std::thread dxdiag_worker_;
};
