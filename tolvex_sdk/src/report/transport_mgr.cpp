/*
 * Runs the transport manager. One worker thread owns the ready and in-flight lists and the store.
 * Each pass runs the posted outcome callbacks, records newly queued requests, polls the store,
 * then hands ready requests to the pool while fewer than pool_size are in flight. Pool threads
 * reach the worker only through Post, which wakes it, and reporters only append to new_requests_.
 * Stop clears active_ and lets the worker drain for up to stop_wait_ms, then sets stop_requested_
 * and joins it before stopping the pool.
 */
#include "tolvex_sdk/src/report/transport_mgr.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tolvex_sdk/src/report/report_log.h"
#include "tolvex_sdk/src/report/storage.h"
#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/tolvex_request.h"
#include "tolvex_sdk/src/report/utils/log/log_stream.h"
#include "tolvex_sdk/src/report/utils/tolvexutils.h"

namespace Tolvex {
namespace {

using std::chrono::milliseconds;

// A request is tried again at once until it has this many attempts behind it.
constexpr uint32_t kAttemptsInARow = 3;
// The pause between passes while running.
constexpr milliseconds kPassInterval{300};
// The longest Start waits for the store's set-up (the reporting host's start-up waits on it).
constexpr milliseconds kStartPatience{1500};
// While stopping, passes follow each outcome; this only bounds the wait for one.
constexpr milliseconds kStoppingPause{50};

}  // namespace

TransportMgr& TransportMgr::Instance() {
  static TransportMgr manager;
  return manager;
}

TransportMgr::TransportMgr(TransportOptions options) : options_(options) {}

TransportMgr::~TransportMgr() { Stop(); }

void TransportMgr::Start() {
  if (active_.load() || stopped_.load()) return;
  active_.store(true);
  worker_ = std::thread([this] { Run(); });
  pool_.Start(options_.pool_size);
  std::unique_lock lock(event_mutex_);
  // Waits on worker_ready_. InitDB sets it under event_mutex_, so its notification cannot slip
  // between the check and the wait.
  if (!event_.wait_for(lock, kStartPatience, [this] { return worker_ready_.load(); })) {
    // The store's set-up goes on on the worker; events queued meanwhile wait for it there.
    LogStream(kReportLogError, "TransportMgr::Start") << "storage set-up still running, not waited for";
  }
}

void TransportMgr::Stop() {
  if (stopped_.load()) return;
  active_.store(false);
  Wake();
  {
    std::unique_lock lock(event_mutex_);
    // Phase one: with active_ false the worker no longer loads store rows but still sends what it
    // holds. It sets all_done_ once ready_ and in_flight_ are both empty.
    event_.wait_for(lock, milliseconds(SdkConfig().stop_wait_ms), [this] { return all_done_; });
  }
  // Phase two: stop_requested_ ends the worker's loop even when the drain timed out, and Wake cuts
  // its current pause short.
  stop_requested_.store(true);
  Wake();
  if (worker_.joinable()) worker_.join();
  // The pool is stopped only after the worker has been joined, so no Dispatch can follow
  // pool_.Stop.
  pool_.Stop();
  stopped_.store(true);
}

void TransportMgr::QueueRequest(std::shared_ptr<TolvexRequest> request) {
  std::lock_guard lock(new_requests_mutex_);
  // This check uses the same mutex the worker holds while it sets worker_ended_ and flushes
  // new_requests_. A request is therefore either flushed by the worker or stored here, and is not
  // left in the list.
  if (worker_ended_) {
    StoreLate(request);
    return;
  }
  new_requests_.push_back(std::move(request));
}

void TransportMgr::PostSucceeded(std::shared_ptr<TolvexRequest> request) {
  Post([this, request = std::move(request)] { OnRequestSucceeded(request); });
}

void TransportMgr::PostFailed(std::shared_ptr<TolvexRequest> request) {
  Post([this, request = std::move(request)] { OnRequestFailed(request); });
}

void TransportMgr::Post(std::function<void()> callback) {
  {
    std::lock_guard lock(callbacks_mutex_);
    callbacks_.push_back(std::move(callback));
  }
  Wake();
}

void TransportMgr::Wake() {
  {
    std::lock_guard lock(event_mutex_);
    // wake_pending_ holds on to the wake, so a wake that comes while the worker is not waiting
    // still ends its next pause.
    wake_pending_ = true;
  }
  event_.notify_all();
}

void TransportMgr::WaitForWake(milliseconds bound) {
  std::unique_lock lock(event_mutex_);
  event_.wait_for(lock, bound, [this] { return wake_pending_; });
  // Cleared however the wait ended, by a wake or by the bound.
  wake_pending_ = false;
}

void TransportMgr::Run() {
  InitDB();
  while (!stop_requested_.load()) {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(callbacks_mutex_);
      // Swapped out under the lock so the callbacks run without it, and pool threads can keep
      // posting in the meantime.
      callbacks.swap(callbacks_);
    }
    for (const auto& callback : callbacks) callback();

    if (active_.load()) {
      RecordNewRequests();
      PollStorage();
    }
    // in_flight_ counts the requests handed to the pool. A request leaves it only on success or
    // after its last failed attempt, and a retry keeps its place.
    while (!ready_.empty() && in_flight_.size() < options_.pool_size) {
      auto request = ready_.front();
      // Erasing from the front keeps requests in the order they arrived.
      ready_.erase(ready_.begin());
      in_flight_.push_back(request);
      Dispatch(request);
    }
    if (active_.load()) {
      WaitForWake(kPassInterval);
      continue;
    }
    // While stopping, newly queued requests still join ready_ so they are sent before the drain
    // ends, but the store is no longer polled.
    RecordNewRequests();
    // Example: with nothing ready and nothing in flight, all_done_ is set and Stop's first wait
    // returns before stop_wait_ms has passed.
    if (ready_.empty() && in_flight_.empty()) {
      {
        std::lock_guard lock(event_mutex_);
        all_done_ = true;
      }
      event_.notify_all();
      break;
    }
    // What has just come in goes out at once, not after a pause: the stop waits for it.
    if (!ready_.empty() && in_flight_.size() < options_.pool_size) continue;
    WaitForWake(kStoppingPause);
  }

  // What reporters queued after the last pass is kept as waiting rows, and so is anything they
  // queue from now on (QueueRequest).
  std::lock_guard lock(new_requests_mutex_);
  worker_ended_ = true;
  for (const auto& request : new_requests_) StoreLate(request);
  new_requests_.clear();
}

void TransportMgr::InitDB() {
  const TolvexConfig& config = SdkConfig();
  if (config.storage_enabled) {
    storage_ = std::make_shared<RequestStorage>();
    // A failed init leaves storage_ null, so the manager runs without a store. Requests then get
    // no row ids and are dropped after their third failed attempt.
    if (!storage_->Init(config.db_dir, config)) {
      LogStream(kReportLogError, "TransportMgr::InitDB") << "Storage init failed";
      storage_.reset();
    }
  }
  {
    std::lock_guard lock(event_mutex_);
    // Set even when storage is off or its init failed, so Start's wait ends in every case.
    worker_ready_.store(true);
  }
  event_.notify_all();
}

void TransportMgr::RecordNewRequests() {
  std::vector<std::shared_ptr<TolvexRequest>> taken;
  {
    std::lock_guard lock(new_requests_mutex_);
    taken.swap(new_requests_);
  }
  for (auto& request : taken) {
    if (storage_) {
      int64_t id = 0;
      // The row id is written back into the request so that success and failure handling can
      // delete or update that row.
      storage_->RecordRequest(request, true, &id);
      request->id = id;
    }
    ready_.push_back(std::move(request));
  }
}

void TransportMgr::PollStorage() {
  if (!storage_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call only starts the clock, so the first load comes one poll_interval after the
  // first active pass.
  if (!last_poll_) last_poll_ = now;
  if (now - *last_poll_ < options_.poll_interval) return;
  last_poll_ = now;
  // Example: with pool_size 4, three ready and one in flight, the load is skipped and the rows
  // stay in the store until there is room.
  if (ready_.size() + in_flight_.size() < options_.pool_size) {
    for (auto& request : storage_->LoadPendingRequests()) ready_.push_back(std::move(request));
  }
}

void TransportMgr::Dispatch(const std::shared_ptr<TolvexRequest>& request) {
  pool_.Post([this, request] { request->Run(*this); });
}

void TransportMgr::OnRequestSucceeded(const std::shared_ptr<TolvexRequest>& request) {
  if (storage_) storage_->DeleteRequest(request->id);
  RemoveInFlight(request);
  utils::LogRequest("Request_Succeed", *request);
}

void TransportMgr::OnRequestFailed(const std::shared_ptr<TolvexRequest>& request) {
  // The attempt count goes into params and the package is rebuilt, so the next attempt carries its
  // own number.
  request->params["report_count"] = std::to_string(request->report_count);
  request->Serialize();
  // Example: Run has already counted the attempt, so failures at counts 1 and 2 are sent again at
  // once. At count 3 the request leaves in_flight_ and its row goes back to the store's retry
  // rule.
  if (request->report_count < kAttemptsInARow) {
    if (storage_) storage_->UpdateRequest(request);
    Dispatch(request);
  } else {
    RemoveInFlight(request);
    if (storage_) storage_->UpdateFailedRequest(request);
  }
  utils::LogRequest("Request_Failed", *request);
}

void TransportMgr::RemoveInFlight(const std::shared_ptr<TolvexRequest>& request) {
  const auto found = std::find(in_flight_.begin(), in_flight_.end(), request);
  if (found != in_flight_.end()) in_flight_.erase(found);
}

void TransportMgr::StoreLate(const std::shared_ptr<TolvexRequest>& request) {
  if (!storage_) return;
  int64_t id = 0;
  // Recorded with false, as a waiting row; RecordNewRequests passes true.
  storage_->RecordRequest(request, false, &id);
  request->id = id;
}

}  // namespace Tolvex
