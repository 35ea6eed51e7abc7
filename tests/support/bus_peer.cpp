// A peer process for multi-process tests of the message bus (ipc/). It reads one command per line
// from standard input and answers each with one line on its original standard output; what the
// bus itself prints to standard output goes to standard error instead, so it never mixes with the
// answers. Objects are kept in slots named by the test; a command that may take long can run on a
// thread of its own ("async"), and the peer can stop at numbered pause points so that a test can
// kill it at a chosen moment. Commands:
//
//   async TASK COMMAND...      -> started: runs COMMAND on a new thread
//   await TASK                 -> COMMAND's answer, or "timeout" after a minute
//   state TASK                 -> running | done
//   pause-at POINT N           -> ok: the N-th time (counted from the start) a thread reaches
//                                 POINT it stops there until "resume POINT" (or a minute passes)
//   await-pause POINT          -> paused | timeout (a minute)
//   resume POINT               -> ok
//   count POINT                -> how often POINT has been reached
//
//   region SLOT NAME SIZE global|local MODE -> ok MAPPED_SIZE | failed   (ipc::shm::handle)
//   release SLOT               -> the release result (0, or -1 when nothing was held)
//   read SLOT OFFSET           -> the unsigned 32-bit value at OFFSET
//   write SLOT OFFSET VALUE    -> ok
//   add SLOT OFFSET VALUE      -> the value before the atomic addition
//   race PREFIX ROUNDS global|local -> done | failed I: acquires PREFIX0 ... PREFIX<ROUNDS-1>
//                                 (4 bytes each), adds 1 to each and keeps them all
//
//   mutex SLOT NAME            -> ok | failed   (ipc::mutex::open)
//   lock SLOT                  -> ok | failed   (without limit)
//   unlock SLOT                -> ok | failed
//
//   waiter SLOT NAME global|local -> ok | failed
//   broadcast SLOT             -> true | false
//   quit SLOT                  -> ok   (quit_waiting)
//   wait WAITER REGION OFFSET VALUE MS -> true | false: ipc::wait_for whose attempt succeeds
//                                 when the region's value at OFFSET equals VALUE; it reaches the
//                                 point "attempt" after reading the value
//   serve-pingpong PING PONG REGION COUNT ROUNDS -> done | lost I | stuck I: for I = 0 ...
//                                 ROUNDS-1 waits on PING (a minute) until the value at offset 0
//                                 of REGION is 2I+1, waits until the value at offset 0 of COUNT
//                                 (the count region of PONG's condition) shows a sleeper, then
//                                 stores 2I+2 and broadcasts PONG
//
//   channel SLOT NAME global|local sender|receiver -> ok | failed   (ipc::shm_channel)
//   keep SLOT                  -> ok: the channel of SLOT stays open until the process has ended
//                                 (after its exit handlers), as one a singleton holds does
//   send SLOT SIZE TAG SEQ MS  -> true | false: sends a checkable message (tests/support/
//                                 bus_message.h) of SIZE bytes
//   recv SLOT MS               -> msg TAG SEQ SIZE | torn SIZE | empty
//   lost SLOT                  -> records R messages M: what the receiver of SLOT has lost so
//                                 far (ipc::shm_channel::lost_records, lost_messages)
//   send-seq SLOT TAG FROM COUNT MS SIZES -> sent N failed M: sends the messages FROM ...
//                                 FROM+COUNT-1 of TAG, the I-th of the size at I modulo the length
//                                 of the comma-separated SIZES; reaches the point "sent" after
//                                 each
//   recv-seq SLOT COUNT MS EMPTIES -> got N torn T dup D gaps G: receives until COUNT messages
//                                 have come or EMPTIES receives in a row came back empty; a
//                                 message whose number is not above the last of its tag counts as
//                                 dup, one further on than the next as a gap; reaches the point
//                                 "received" after each message
//   echo IN OUT COUNT MS       -> echoed N: sends each of COUNT messages received on IN back on
//                                 OUT, until a receive comes back empty
//   push-stalled REGION [TEXT] -> true | false: pushes one record into the ring mapped in REGION,
//                                 stopping at the point "publish" once the slot is claimed; the
//                                 message is TEXT and its NUL (at most 64 bytes in all), or a
//                                 12-byte test message
//   scribble SEED ROUNDS REGION... -> done: writes 1 to 8 random bytes at a random place of one of
//                                 the regions, ROUNDS times
//
//   send-text SLOT TEXT        -> true | false: sends TEXT and a NUL (time-out 0)
//   send-packets SLOT TO MSGID FROM COUNT -> sent N failed SEQS: sends COUNT bus packets to
//                                 client type TO, with the data {"seq": FROM ... FROM+COUNT-1},
//                                 as ipc::SendPacket writes them (time-out 0), on the channel of
//                                 SLOT; SEQS are the numbers whose send returned false (see
//                                 bus-heard-seq); reaches the point "sent" after each
//
//   bus-init TYPE              -> ok: ipc::IpcManager::Init with that client type
//   bus-stop                   -> ok: stops the bus and removes its receiver
//   bus-send TO MSGID SELF global|local DATA -> true | false: ipc::SendPacket of a new packet
//                                 with handle_self_ipc SELF (0 or 1) and the JSON text DATA
//   bus-handle MSGID           -> ok | refused: registers a handler that counts its packets
//   bus-handled MSGID          -> how many packets of MSGID were handled
//   bus-record MSGID           -> ok | refused: registers a handler that keeps each packet's data
//   bus-records MSGID COUNT    -> the data of the packets of MSGID kept so far, as a compact JSON
//                                 array, once there are at least COUNT of them (or a minute passed)
//   bus-respond QID ANSWER     -> ok | refused: registers a responder answering the JSON ANSWER
//   bus-query TO QID MS global|local DATA -> the answer as compact JSON (null for none)
//   bus-idle                   -> idle | busy: waits (a minute) until no handler or responder
//                                 thread runs
//   bus-listen SLOT TYPE global|local -> ok | failed: receives, on a thread of its own, every
//                                 packet on the channel of client type TYPE in that namespace
//   bus-heard SLOT MSGID       -> N, then N lines: the packets (compact JSON, in the order they
//                                 arrived) that came before the first packet of message id MSGID
//                                 (which ends the list and is dropped); "timeout" when none of
//                                 MSGID came within a minute; the listener keeps what follows
//   bus-heard-seq SLOT SEQ...  -> SEQS: the "seq" of the data of every packet the listener has
//                                 heard so far, in the order they arrived, once packets with each
//                                 SEQ have come ("timeout SEQS" after a minute); SEQS are runs of
//                                 numbers that follow each other, "first-last" or "n", separated
//                                 by blanks, or "-" for none
//
//   exit                       -> ends the process (so does the end of the input)
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipc/elem_ring.h"
#include "ipc/ipc_manager.h"
#include "ipc/ipc_packet.h"
#include "ipc/ipc_query.h"
#include "ipc/mutex.h"
#include "ipc/shm.h"
#include "ipc/shm_channel.h"
#include "ipc/waiter.h"
#include "tests/support/bus_message.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::minutes(1);
constexpr uint32_t kPatienceMs = 60'000;

using Words = std::vector<std::string>;

// Numbered pause points that the peer's own code passes.
class Points {
 public:
  void Arm(const std::string& point, uint64_t nth) {
    std::lock_guard lock(mutex_);
    points_[point].pause_at = nth;
  }

  void Reach(const std::string& point) {
    std::unique_lock lock(mutex_);
    Point& p = points_[point];
    if (++p.count != p.pause_at) return;
    p.paused = true;
    changed_.notify_all();
    changed_.wait_for(lock, kPatience, [&] { return p.resumed; });
    p.paused = p.resumed = false;
  }

  uint64_t Count(const std::string& point) {
    std::lock_guard lock(mutex_);
    return points_[point].count;
  }

  bool AwaitPaused(const std::string& point) {
    std::unique_lock lock(mutex_);
    Point& p = points_[point];
    return changed_.wait_for(lock, kPatience, [&] { return p.paused; });
  }

  void Resume(const std::string& point) {
    std::lock_guard lock(mutex_);
    points_[point].resumed = true;
    changed_.notify_all();
  }

  void ResumeAll() {
    std::lock_guard lock(mutex_);
    for (auto& [name, point] : points_) point.resumed = point.paused;
    changed_.notify_all();
  }

 private:
  struct Point {
    uint64_t count = 0;
    uint64_t pause_at = 0;  // 0: never
    bool paused = false;
    bool resumed = false;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Point> points_;
};

// A command running on its own thread.
class Task {
 public:
  explicit Task(std::function<std::string()> run)
      : thread_([this, run = std::move(run)] {
          std::string answer = run();
          std::lock_guard lock(mutex_);
          answer_ = std::move(answer);
          done_.notify_all();
        }) {}
  ~Task() { thread_.join(); }

  std::optional<std::string> Await(Clock::duration patience) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, patience, [&] { return answer_.has_value(); });
    return answer_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<std::string> answer_;
  std::thread thread_;  // last: starts once the rest is built
};

template <typename T>
class Slots {
 public:
  std::shared_ptr<T> Get(const std::string& slot) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(slot);
    if (it == slots_.end()) throw std::invalid_argument("no slot " + slot);
    return it->second;
  }
  void Put(const std::string& slot, std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    slots_[slot] = std::move(object);
  }
  std::vector<std::shared_ptr<T>> All() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<T>> all;
    for (auto& [slot, object] : slots_) all.push_back(object);
    return all;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    slots_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<T>> slots_;
};

class Listener;

class Peer {
 public:
  Peer();
  std::string Run(const Words& words);
  // Ends every task: quits this process's waits and resumes its pauses. False when a task is
  // still running after that.
  bool EndTasks();

 private:
  std::string Async(const Words& words);
  std::string Await(const std::string& task);
  std::string Wait(const Words& words);
  std::string ServePingPong(const Words& words);
  std::string Race(const Words& words);
  std::string SendSeq(const Words& words);
  std::string RecvSeq(const Words& words);
  std::string Echo(const Words& words);
  std::string SendPackets(const Words& words);
  std::string PushStalled(const Words& words);
  std::string Scribble(const Words& words);
  void AddBusCommands();
  void AddListenCommands();

  Points points_;
  Slots<ipc::shm::handle> regions_;
  Slots<ipc::mutex> mutexes_;
  Slots<ipc::waiter> waiters_;
  Slots<ipc::shm_channel> channels_;
  Slots<Task> tasks_;
  Slots<Listener> listeners_;
  std::vector<ipc::shm::handle> raced_;
  // Packets handled per message id; shared with the handlers, which may outlive the peer.
  struct Handled {
    std::mutex mutex;
    std::map<int, uint64_t> counts;
  };
  std::shared_ptr<Handled> handled_ = std::make_shared<Handled>();
  // The data of the packets kept per message id; shared with the handlers like `handled_`.
  struct Kept {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, nlohmann::json> data;  // arrays
  };
  std::shared_ptr<Kept> kept_ = std::make_shared<Kept>();
  std::map<std::string, std::function<std::string(const Words&)>> commands_;
};

const std::string& Arg(const Words& words, size_t i) {
  if (i >= words.size()) throw std::invalid_argument("missing argument");
  return words[i];
}

uint64_t Number(const Words& words, size_t i) { return std::stoull(Arg(words, i)); }

// Receives the packets of one channel on a thread of its own and keeps them in order.
class Listener {
 public:
  explicit Listener(std::shared_ptr<ipc::shm_channel> channel)
      : channel_(std::move(channel)), thread_([this] { Receive(); }) {}
  ~Listener() {
    stop_ = true;
    thread_.join();
  }

  // The "seq" of the data of every packet so far, in their order, once each of `awaited` has
  // come; nothing after the patience ran out.
  std::optional<std::vector<int64_t>> SeqsOnce(const std::vector<int64_t>& awaited) {
    std::unique_lock lock(mutex_);
    std::vector<int64_t> seqs;
    const auto all_came = [&] {
      seqs.clear();
      for (const nlohmann::json& packet : packets_) {
        const nlohmann::json* seq = SeqOf(packet);
        if (seq != nullptr) seqs.push_back(seq->get<int64_t>());
      }
      return std::all_of(awaited.begin(), awaited.end(), [&](int64_t wanted) {
        return std::find(seqs.begin(), seqs.end(), wanted) != seqs.end();
      });
    };
    if (!arrived_.wait_for(lock, kPatience, all_came)) return std::nullopt;
    return seqs;
  }

  // The packets before the first of `msg_id`, which is dropped with them; nothing after the
  // patience ran out.
  std::optional<std::vector<std::string>> TakeUntil(int msg_id) {
    std::unique_lock lock(mutex_);
    const auto has_end = [&] {
      for (const nlohmann::json& packet : packets_) {
        if (packet.value("msg_id", 0) == msg_id) return true;
      }
      return false;
    };
    if (!arrived_.wait_for(lock, kPatience, has_end)) return std::nullopt;
    std::vector<std::string> before;
    while (packets_.front().value("msg_id", 0) != msg_id) {
      before.push_back(packets_.front().dump());
      packets_.pop_front();
    }
    packets_.pop_front();
    return before;
  }

 private:
  void Receive() {
    while (!stop_) {
      ipc::buffer message = channel_->recv(100);
      if (message.empty()) continue;
      // The text ends with its NUL.
      const std::string text(static_cast<const char*>(message.data()),
                             strnlen(static_cast<const char*>(message.data()), message.size()));
      nlohmann::json packet = nlohmann::json::parse(text, nullptr, false);
      if (packet.is_discarded() || !packet.is_object()) packet = {{"unreadable", text}};
      std::lock_guard lock(mutex_);
      packets_.push_back(std::move(packet));
      arrived_.notify_all();
    }
  }

  static const nlohmann::json* SeqOf(const nlohmann::json& packet) {
    const auto data = packet.find("data");
    if (data == packet.end() || !data->is_object()) return nullptr;
    const auto seq = data->find("seq");
    return seq != data->end() && seq->is_number_integer() ? &*seq : nullptr;
  }

  std::shared_ptr<ipc::shm_channel> channel_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> packets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once the rest is built
};

bool GlobalFlag(const Words& words, size_t i) {
  const std::string& text = Arg(words, i);
  if (text != "global" && text != "local") throw std::invalid_argument("global or local");
  return text == "global";
}

std::atomic_ref<uint32_t> Word(const ipc::shm::handle& region, uint64_t offset) {
  if (!region.valid() || offset % 4 != 0 || offset + 4 > region.size()) {
    throw std::out_of_range("offset");
  }
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<char*>(region.get()) +
                                                                offset));
}

// Waits, polling, until `ready` holds; false after the patience ran out.
bool PollUntil(const std::function<bool()>& ready) {
  const auto deadline = Clock::now() + kPatience;
  while (!ready()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

Peer::Peer() {
  commands_["async"] = [this](const Words& w) { return Async(w); };
  commands_["await"] = [this](const Words& w) { return Await(Arg(w, 1)); };
  commands_["state"] = [this](const Words& w) {
    return tasks_.Get(Arg(w, 1))->Await(Clock::duration::zero()) ? "done" : "running";
  };
  commands_["pause-at"] = [this](const Words& w) {
    points_.Arm(Arg(w, 1), Number(w, 2));
    return "ok";
  };
  commands_["await-pause"] = [this](const Words& w) {
    return points_.AwaitPaused(Arg(w, 1)) ? "paused" : "timeout";
  };
  commands_["resume"] = [this](const Words& w) {
    points_.Resume(Arg(w, 1));
    return "ok";
  };
  commands_["count"] = [this](const Words& w) {
    return std::to_string(points_.Count(Arg(w, 1)));
  };

  commands_["region"] = [this](const Words& w) {
    auto region = std::make_shared<ipc::shm::handle>();
    if (!region->acquire(Arg(w, 2), Number(w, 3), GlobalFlag(w, 4),
                         static_cast<unsigned>(Number(w, 5)))) {
      return std::string("failed");
    }
    const size_t size = region->size();
    regions_.Put(Arg(w, 1), std::move(region));
    return fmt::format("ok {}", size);
  };
  commands_["release"] = [this](const Words& w) {
    return std::to_string(regions_.Get(Arg(w, 1))->release());
  };
  commands_["read"] = [this](const Words& w) {
    return std::to_string(Word(*regions_.Get(Arg(w, 1)), Number(w, 2)).load());
  };
  commands_["write"] = [this](const Words& w) {
    Word(*regions_.Get(Arg(w, 1)), Number(w, 2)).store(static_cast<uint32_t>(Number(w, 3)));
    return "ok";
  };
  commands_["add"] = [this](const Words& w) {
    return std::to_string(Word(*regions_.Get(Arg(w, 1)), Number(w, 2))
                              .fetch_add(static_cast<uint32_t>(Number(w, 3))));
  };
  commands_["race"] = [this](const Words& w) { return Race(w); };

  commands_["mutex"] = [this](const Words& w) {
    auto mutex = std::make_shared<ipc::mutex>();
    if (!mutex->open(Arg(w, 2))) return "failed";
    mutexes_.Put(Arg(w, 1), std::move(mutex));
    return "ok";
  };
  commands_["lock"] = [this](const Words& w) {
    return mutexes_.Get(Arg(w, 1))->lock() ? "ok" : "failed";
  };
  commands_["unlock"] = [this](const Words& w) {
    return mutexes_.Get(Arg(w, 1))->unlock() ? "ok" : "failed";
  };

  commands_["waiter"] = [this](const Words& w) {
    auto waiter = std::make_shared<ipc::waiter>(GlobalFlag(w, 3));
    if (!waiter->open(Arg(w, 2))) return "failed";
    waiters_.Put(Arg(w, 1), std::move(waiter));
    return "ok";
  };
  commands_["broadcast"] = [this](const Words& w) {
    return waiters_.Get(Arg(w, 1))->broadcast() ? "true" : "false";
  };
  commands_["quit"] = [this](const Words& w) {
    waiters_.Get(Arg(w, 1))->quit_waiting();
    return "ok";
  };
  commands_["wait"] = [this](const Words& w) { return Wait(w); };
  commands_["serve-pingpong"] = [this](const Words& w) { return ServePingPong(w); };

  commands_["channel"] = [this](const Words& w) {
    const std::string& mode = Arg(w, 4);
    if (mode != "sender" && mode != "receiver") throw std::invalid_argument("sender or receiver");
    auto channel = std::make_shared<ipc::shm_channel>();
    const unsigned as = mode == "sender" ? ipc::shm_channel::sender : ipc::shm_channel::receiver;
    if (!channel->connect(Arg(w, 2), GlobalFlag(w, 3), as)) {
      return "failed";
    }
    channels_.Put(Arg(w, 1), std::move(channel));
    return "ok";
  };
  commands_["keep"] = [this](const Words& w) {
    static auto* const kept = new Slots<ipc::shm_channel>;  // never destroyed
    kept->Put(Arg(w, 1), channels_.Get(Arg(w, 1)));
    return "ok";
  };
  commands_["send"] = [this](const Words& w) {
    const std::string message = testsupport::PatternMessage(
        static_cast<uint32_t>(Number(w, 3)), static_cast<uint32_t>(Number(w, 4)), Number(w, 2));
    return channels_.Get(Arg(w, 1))->send(message.data(), message.size(),
                                          static_cast<uint32_t>(Number(w, 5)))
               ? "true"
               : "false";
  };
  commands_["recv"] = [this](const Words& w) {
    ipc::buffer message = channels_.Get(Arg(w, 1))->recv(static_cast<uint32_t>(Number(w, 2)));
    if (message.empty()) return std::string("empty");
    const auto id = testsupport::CheckMessage(message.data(), message.size());
    if (!id) return fmt::format("torn {}", message.size());
    return fmt::format("msg {} {} {}", id->tag, id->seq, message.size());
  };
  commands_["lost"] = [this](const Words& w) {
    const std::shared_ptr<ipc::shm_channel> channel = channels_.Get(Arg(w, 1));
    return fmt::format("records {} messages {}", channel->lost_records(), channel->lost_messages());
  };
  commands_["send-seq"] = [this](const Words& w) { return SendSeq(w); };
  commands_["recv-seq"] = [this](const Words& w) { return RecvSeq(w); };
  commands_["echo"] = [this](const Words& w) { return Echo(w); };
  commands_["push-stalled"] = [this](const Words& w) { return PushStalled(w); };
  commands_["scribble"] = [this](const Words& w) { return Scribble(w); };
  commands_["send-text"] = [this](const Words& w) {
    const std::string& text = Arg(w, 2);
    return channels_.Get(Arg(w, 1))->send(text.c_str(), text.size() + 1, 0) ? "true" : "false";
  };
  commands_["send-packets"] = [this](const Words& w) { return SendPackets(w); };
  AddBusCommands();
  AddListenCommands();
}

int Int(const Words& words, size_t i) { return std::stoi(Arg(words, i)); }

nlohmann::json Json(const Words& words, size_t i) { return nlohmann::json::parse(Arg(words, i)); }

void Peer::AddBusCommands() {
  ipc::IpcManager& bus = ipc::IpcManager::Instance();
  commands_["bus-init"] = [&bus](const Words& w) {
    bus.Init(static_cast<ipc::ClientType>(Int(w, 1)));
    return "ok";
  };
  commands_["bus-stop"] = [&bus](const Words&) {
    bus.Stop();
    bus.ResetReceiver(nullptr);
    return "ok";
  };
  commands_["bus-send"] = [](const Words& w) {
    auto packet = std::make_shared<ipc::IpcPacket>(static_cast<ipc::ClientType>(Int(w, 1)),
                                                   Int(w, 2), Json(w, 5), Int(w, 3) != 0);
    return ipc::SendPacket(packet, GlobalFlag(w, 4)) ? "true" : "false";
  };
  commands_["bus-handle"] = [this, &bus](const Words& w) {
    const int id = Int(w, 1);
    std::shared_ptr<Handled> handled = handled_;
    return bus.msg_handlers().Register(id,
                                       [handled, id](std::shared_ptr<ipc::IpcPacket>) {
                                         std::lock_guard lock(handled->mutex);
                                         ++handled->counts[id];
                                         return true;
                                       })
               ? "ok"
               : "refused";
  };
  commands_["bus-handled"] = [this](const Words& w) {
    std::lock_guard lock(handled_->mutex);
    return std::to_string(handled_->counts[Int(w, 1)]);
  };
  commands_["bus-record"] = [this, &bus](const Words& w) {
    const int id = Int(w, 1);
    std::shared_ptr<Kept> kept = kept_;
    return bus.msg_handlers().Register(id,
                                       [kept, id](std::shared_ptr<ipc::IpcPacket> packet) {
                                         std::lock_guard lock(kept->mutex);
                                         nlohmann::json& list = kept->data[id];
                                         if (!list.is_array()) list = nlohmann::json::array();
                                         list.push_back(packet->data);
                                         kept->changed.notify_all();
                                         return true;
                                       })
               ? "ok"
               : "refused";
  };
  commands_["bus-records"] = [this](const Words& w) {
    const int id = Int(w, 1);
    const size_t count = static_cast<size_t>(Int(w, 2));
    std::unique_lock lock(kept_->mutex);
    nlohmann::json& list = kept_->data[id];
    if (!list.is_array()) list = nlohmann::json::array();
    kept_->changed.wait_for(lock, kPatience, [&] { return list.size() >= count; });
    return list.dump();
  };
  commands_["bus-respond"] = [&bus](const Words& w) {
    const nlohmann::json answer = Json(w, 2);
    return bus.query_responders().Register(Int(w, 1),
                                           [answer](const nlohmann::json&) { return answer; })
               ? "ok"
               : "refused";
  };
  commands_["bus-query"] = [](const Words& w) {
    const auto to = static_cast<ipc::ClientType>(Int(w, 1));
    return ipc::IpcQuerier::QueryRaw(to, Int(w, 2), Json(w, 5), Number(w, 3), GlobalFlag(w, 4))
        .dump();
  };
  commands_["bus-idle"] = [&bus](const Words&) {
    const std::chrono::milliseconds patience(kPatienceMs);
    const bool idle =
        bus.msg_handlers().WaitIdle(patience) && bus.query_responders().WaitIdle(patience);
    return idle ? "idle" : "busy";
  };
}

void Peer::AddListenCommands() {
  commands_["bus-listen"] = [this](const Words& w) {
    const auto type = static_cast<ipc::ClientType>(Int(w, 2));
    auto channel = std::make_shared<ipc::shm_channel>();
    if (!channel->connect(ipc::ClientTypeName(type), GlobalFlag(w, 3), ipc::shm_channel::receiver)) {
      return "failed";
    }
    listeners_.Put(Arg(w, 1), std::make_shared<Listener>(std::move(channel)));
    return "ok";
  };
  commands_["bus-heard"] = [this](const Words& w) {
    const std::optional<std::vector<std::string>> packets = listeners_.Get(Arg(w, 1))->TakeUntil(Int(w, 2));
    if (!packets) return std::string("timeout");
    std::string answer = std::to_string(packets->size());
    for (const std::string& packet : *packets) answer += "\n" + packet;
    return answer;
  };
  commands_["bus-heard-seq"] = [this](const Words& w) {
    std::vector<int64_t> awaited;
    for (size_t i = 2; i < w.size(); ++i) awaited.push_back(std::stoll(w[i]));
    const std::optional<std::vector<int64_t>> seqs = listeners_.Get(Arg(w, 1))->SeqsOnce(awaited);
    if (!seqs) return std::string("timeout");
    return testsupport::SeqRanges(*seqs);
  };
}

std::string Peer::Run(const Words& words) {
  auto it = commands_.find(Arg(words, 0));
  if (it == commands_.end()) return "bad-command";
  return it->second(words);
}

std::string Peer::Async(const Words& words) {
  const Words command(words.begin() + 2, words.end());
  Arg(command, 0);
  tasks_.Put(Arg(words, 1), std::make_shared<Task>([this, command] {
               try {
                 return Run(command);
               } catch (const std::exception& e) {
                 return fmt::format("bad-command {}", e.what());
               }
             }));
  return "started";
}

std::string Peer::Await(const std::string& task) {
  std::optional<std::string> answer = tasks_.Get(task)->Await(kPatience);
  return answer ? *answer : "timeout";
}

std::string Peer::Wait(const Words& words) {
  std::shared_ptr<ipc::waiter> waiter = waiters_.Get(Arg(words, 1));
  std::shared_ptr<ipc::shm::handle> region = regions_.Get(Arg(words, 2));
  std::atomic_ref<uint32_t> word = Word(*region, Number(words, 3));
  const auto value = static_cast<uint32_t>(Number(words, 4));
  const bool ok = ipc::wait_for(
      *waiter,
      [&] {
        const bool found = word.load() == value;
        points_.Reach("attempt");
        return found;
      },
      static_cast<uint32_t>(Number(words, 5)));
  return ok ? "true" : "false";
}

std::string Peer::ServePingPong(const Words& words) {
  std::shared_ptr<ipc::waiter> ping = waiters_.Get(Arg(words, 1));
  std::shared_ptr<ipc::waiter> pong = waiters_.Get(Arg(words, 2));
  std::atomic_ref<uint32_t> word = Word(*regions_.Get(Arg(words, 3)), 0);
  std::atomic_ref<uint32_t> pong_sleepers = Word(*regions_.Get(Arg(words, 4)), 0);
  const uint64_t rounds = Number(words, 5);
  for (uint32_t i = 0; i < rounds; ++i) {
    if (!ipc::wait_for(*ping, [&] { return word.load() == 2 * i + 1; }, kPatienceMs)) {
      return fmt::format("lost {}", i);
    }
    // Wake the other side only once it sleeps, so that every round crosses a real sleep.
    if (!PollUntil([&] { return static_cast<int32_t>(pong_sleepers.load()) > 0; })) {
      return fmt::format("stuck {}", i);
    }
    word.store(2 * i + 2);
    pong->broadcast();
  }
  return "done";
}

std::string Peer::Race(const Words& words) {
  const std::string& prefix = Arg(words, 1);
  const uint64_t rounds = Number(words, 2);
  const bool global = GlobalFlag(words, 3);
  for (uint64_t i = 0; i < rounds; ++i) {
    ipc::shm::handle region(prefix + std::to_string(i), 4, global);
    if (!region.valid()) return fmt::format("failed {}", i);
    Word(region, 0).fetch_add(1);
    raced_.push_back(std::move(region));
  }
  return "done";
}

std::string Peer::SendSeq(const Words& words) {
  std::shared_ptr<ipc::shm_channel> channel = channels_.Get(Arg(words, 1));
  const auto tag = static_cast<uint32_t>(Number(words, 2));
  const uint64_t from = Number(words, 3);
  const uint64_t count = Number(words, 4);
  const auto timeout = static_cast<uint32_t>(Number(words, 5));
  std::vector<size_t> sizes;
  std::istringstream list(Arg(words, 6));
  for (std::string size; std::getline(list, size, ',');) sizes.push_back(std::stoull(size));
  if (sizes.empty()) throw std::invalid_argument("no sizes");
  uint64_t sent = 0;
  for (uint64_t seq = from; seq < from + count; ++seq) {
    const std::string message =
        testsupport::PatternMessage(tag, static_cast<uint32_t>(seq), sizes[seq % sizes.size()]);
    if (channel->send(message.data(), message.size(), timeout)) ++sent;
    points_.Reach("sent");
  }
  return fmt::format("sent {} failed {}", sent, count - sent);
}

std::string Peer::RecvSeq(const Words& words) {
  std::shared_ptr<ipc::shm_channel> channel = channels_.Get(Arg(words, 1));
  const uint64_t count = Number(words, 2);
  const auto timeout = static_cast<uint32_t>(Number(words, 3));
  const uint64_t max_empties = Number(words, 4);
  std::map<uint32_t, uint32_t> last;
  uint64_t got = 0, torn = 0, dup = 0, gaps = 0;
  for (uint64_t empties = 0; got < count && empties < max_empties;) {
    ipc::buffer message = channel->recv(timeout);
    if (message.empty()) {
      ++empties;
      continue;
    }
    empties = 0;
    ++got;
    if (const auto id = testsupport::CheckMessage(message.data(), message.size()); !id) {
      ++torn;
    } else if (auto seen = last.find(id->tag); seen == last.end()) {
      last[id->tag] = id->seq;
    } else {
      if (id->seq <= seen->second) ++dup;
      if (id->seq > seen->second + 1) ++gaps;
      seen->second = std::max(seen->second, id->seq);
    }
    points_.Reach("received");
  }
  return fmt::format("got {} torn {} dup {} gaps {}", got, torn, dup, gaps);
}

std::string Peer::SendPackets(const Words& words) {
  std::shared_ptr<ipc::shm_channel> channel = channels_.Get(Arg(words, 1));
  const auto to = static_cast<ipc::ClientType>(Int(words, 2));
  const int msg_id = Int(words, 3);
  const auto from = static_cast<int64_t>(Number(words, 4));
  const auto count = static_cast<int64_t>(Number(words, 5));
  std::vector<int64_t> failed;
  for (int64_t seq = from; seq < from + count; ++seq) {
    const std::string text =
        ipc::PacketToString(ipc::IpcPacket(to, msg_id, nlohmann::json{{"seq", seq}}, false));
    if (!channel->send(text.c_str(), text.size() + 1, 0)) failed.push_back(seq);
    points_.Reach("sent");
  }
  return fmt::format("sent {} failed {}", count - static_cast<int64_t>(failed.size()),
                     testsupport::SeqRanges(failed));
}

std::string Peer::Echo(const Words& words) {
  std::shared_ptr<ipc::shm_channel> in = channels_.Get(Arg(words, 1));
  std::shared_ptr<ipc::shm_channel> out = channels_.Get(Arg(words, 2));
  const uint64_t count = Number(words, 3);
  const auto timeout = static_cast<uint32_t>(Number(words, 4));
  uint64_t echoed = 0;
  for (; echoed < count; ++echoed) {
    ipc::buffer message = in->recv(timeout);
    if (message.empty() || !out->send(message.data(), message.size(), timeout)) break;
  }
  return fmt::format("echoed {}", echoed);
}

// Ring events that stop the writer once it owns its slot, before the record is readable.
class PausingEvents : public ipc::ring_events {
 public:
  explicit PausingEvents(Points& points) : points_(points) {}
  void dropped(const ipc::msg_record&, uint32_t) override {}
  void publishing(const ipc::msg_record&, uint32_t) override { points_.Reach("publish"); }

 private:
  Points& points_;
};

std::string Peer::PushStalled(const Words& words) {
  std::shared_ptr<ipc::shm::handle> region = regions_.Get(Arg(words, 1));
  if (region->size() < sizeof(ipc::elem_ring)) throw std::invalid_argument("not a ring");
  auto* ring = static_cast<ipc::elem_ring*>(region->get());
  const std::string message = words.size() > 2
                                  ? std::string(words[2].c_str(), words[2].size() + 1)
                                  : testsupport::PatternMessage(0, 0, testsupport::kMessageHeader);
  if (message.size() > ipc::elem_ring::payload_size) throw std::invalid_argument("too long");
  ipc::msg_record record{};
  record.sender_id = UINT32_MAX;  // no receiver's connection id
  record.remain = static_cast<int32_t>(message.size()) - 64;
  std::memcpy(record.data, message.data(), message.size());
  PausingEvents events(points_);
  return ring->push(record, &events) ? "true" : "false";
}

std::string Peer::Scribble(const Words& words) {
  std::mt19937_64 random(Number(words, 1));
  const uint64_t rounds = Number(words, 2);
  std::vector<std::shared_ptr<ipc::shm::handle>> regions;
  for (size_t i = 3; i < words.size(); ++i) regions.push_back(regions_.Get(words[i]));
  if (regions.empty()) throw std::invalid_argument("no regions");
  for (uint64_t i = 0; i < rounds; ++i) {
    const ipc::shm::handle& region = *regions[random() % regions.size()];
    const size_t count = 1 + random() % 8;
    const size_t offset = random() % (region.size() - count);
    const uint64_t bytes = random();
    std::memcpy(static_cast<char*>(region.get()) + offset, &bytes, count);
    if (i % 64 == 0) std::this_thread::yield();
  }
  return "done";
}

bool Peer::EndTasks() {
  for (const auto& waiter : waiters_.All()) waiter->quit_waiting();
  points_.ResumeAll();
  bool ended = true;
  for (const auto& task : tasks_.All()) ended = task->Await(std::chrono::seconds(10)) && ended;
  return ended;
}

}  // namespace

int main() {
  // Answers go to the original standard output; the bus's own lines go to standard error.
  const int answer_fd = dup(STDOUT_FILENO);
  FILE* answers = answer_fd >= 0 ? fdopen(answer_fd, "w") : nullptr;
  if (answers == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;

  auto peer = std::make_unique<Peer>();
  std::string line;
  while (std::getline(std::cin, line) && line != "exit") {
    std::istringstream in(line);
    Words words;
    for (std::string word; in >> word;) words.push_back(word);
    std::string answer;
    try {
      answer = peer->Run(words);
    } catch (const std::exception& e) {
      answer = fmt::format("bad-command {}", e.what());
    }
    fmt::print(answers, "{}\n", answer);
    std::fflush(answers);
  }
  std::fflush(stdout);
  // A task that does not end holds objects its thread still uses: leave as a killed peer would.
  if (!peer->EndTasks()) std::_Exit(0);
  return 0;
}
