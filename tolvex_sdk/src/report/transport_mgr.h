#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tolvex_sdk/src/report/task_pool.h"

// The transport manager moves report requests from the moment an event is reported until the
// reporting service has accepted them. Its worker thread records new requests in the request
// store (when storage is on), hands them in order to the sender pool, and handles each outcome:
// an accepted request is deleted from the store; a failed one is tried again at once up to its
// third attempt and then given back to the store, whose retry rule decides when it is loaded
// again. Without a store a request that fails its third attempt is dropped.
//
// The configuration comes from the SDK's copy (SdkConfig) when the worker starts.
namespace Tolvex {

class RequestStorage;
class TolvexRequest;

struct TransportOptions {
  // Most attempts in flight at once: the sender pool's thread count.
  uint32_t pool_size = TaskPool::SizeFor(std::thread::hardware_concurrency());
  // Least time between two loads of waiting requests from the store.
  std::chrono::milliseconds poll_interval{5000};
};

class TransportMgr {
 public:
  // The process's manager, made on first use.
  static TransportMgr& Instance();

  explicit TransportMgr(TransportOptions options = {});
  ~TransportMgr();  // Stop, when it has not run
  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

  // Starts the worker (which opens the store) and the sender pool; returns when the store's
  // set-up is over, or after 1.5 s at most (the worker then finishes it on its own). Does nothing
  // while running, and a stopped manager stays stopped.
  void Start();
  // Lets the worker send what it holds for at most the configuration's stop_wait_ms, then ends
  // the worker and the pool (attempts under way finish; queued ones are dropped). Requests the
  // worker still holds keep their rows; requests queued from then on are stored as waiting.
  // Later calls do nothing.
  void Stop();

  // Hands a new request to the manager (any thread).
  void QueueRequest(std::shared_ptr<TolvexRequest> request);

  // The outcome of an attempt (from the pool thread that made it); the worker handles it in its
  // next pass.
  void PostSucceeded(std::shared_ptr<TolvexRequest> request);
  void PostFailed(std::shared_ptr<TolvexRequest> request);

  // Set from Start until Stop begins.
  bool active() const { return active_.load(); }

 private:
  void Run();
  void InitDB();
  void RecordNewRequests();
  void PollStorage();
  void Dispatch(const std::shared_ptr<TolvexRequest>& request);
  void OnRequestSucceeded(const std::shared_ptr<TolvexRequest>& request);
  void OnRequestFailed(const std::shared_ptr<TolvexRequest>& request);
  void RemoveInFlight(const std::shared_ptr<TolvexRequest>& request);
  // Inserts a request that arrives after the worker's last pass as a waiting row.
  void StoreLate(const std::shared_ptr<TolvexRequest>& request);
  void Post(std::function<void()> callback);
  // The worker's pause between passes: ends early when Wake is called.
  void Wake();
  void WaitForWake(std::chrono::milliseconds bound);

  const TransportOptions options_;
  std::atomic<bool> worker_ready_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_requested_{false};

  // The worker's event: store set-up over, all sent while stopping, or a wake-up.
  std::mutex event_mutex_;
  std::condition_variable event_;
  bool all_done_ = false;      // guarded by event_mutex_
  bool wake_pending_ = false;  // guarded by event_mutex_

  std::thread worker_;
  std::mutex callbacks_mutex_;
  std::vector<std::function<void()>> callbacks_;  // guarded by callbacks_mutex_
  std::mutex new_requests_mutex_;
  std::vector<std::shared_ptr<TolvexRequest>> new_requests_;  // guarded by new_requests_mutex_
  bool worker_ended_ = false;                                 // guarded by new_requests_mutex_

  // The worker's own (and, once it has ended, the store is used under new_requests_mutex_).
  std::vector<std::shared_ptr<TolvexRequest>> ready_;
  std::vector<std::shared_ptr<TolvexRequest>> in_flight_;
  std::shared_ptr<RequestStorage> storage_;
  std::optional<std::chrono::steady_clock::time_point> last_poll_;

  TaskPool pool_;
};

}  // namespace Tolvex
