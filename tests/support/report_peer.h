#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/report_peer_codec.h"

// A stand-in for the reporting service: a TCP server on 127.0.0.1 at an ephemeral port. Each
// connection carries one framed request, which the peer reads, decodes completely (with the test
// key of report_peer_key.h) and records, and then answers as its mode says.
namespace testsupport {

enum class ReportPeerMode {
  kAccept,   // a reply whose ResponsePackage result is 0, then close
  kReject,   // result -1, then close
  kEmpty,    // close without a reply
  kGarbage,  // bytes that are no reply frame, then close
  kHold,     // keep the connection open without a reply until Stop
  kTrickle,  // the accepting reply one byte at a time, kTrickleInterval apart, then close
};

class ReportPeer {
 public:
  static constexpr std::chrono::milliseconds kTrickleInterval{20};

  ReportPeer() = default;
  ReportPeer(const ReportPeer&) = delete;
  ReportPeer& operator=(const ReportPeer&) = delete;
  ~ReportPeer();  // Stop

  // Listens and starts serving; throws std::runtime_error when it cannot listen.
  void Start();
  // Start, and makes the peer this process's reporting service: ZERIVIVO_REPORT_ADDR names it and
  // the test key pair replaces the built-in key. Call it before anything reads the settings.
  void StartAsThisProcessService();
  uint16_t port() const { return port_; }
  // The mode for connections accepted from now on (kAccept at first).
  void SetMode(ReportPeerMode mode);
  // Every request received so far, in the order of arrival. A connection that closes before
  // sending a byte is not recorded; one that stops inside its frame is, with an error.
  std::vector<DecodedReport> Received() const;
  // The most connections that were open at the same moment so far. A connection counts from its
  // accept until the peer ends its reply (before the client can see that end).
  size_t MaxConcurrentConnections() const;
  // Starts that count again from the connections open now.
  void ResetMaxConcurrentConnections();
  // Waits until at least `count` requests were recorded; false when `bound` passes first.
  bool WaitForReceived(size_t count, std::chrono::milliseconds bound) const;
  // Closes the listener and every connection (held ones included) and joins all threads.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int connection, ReportPeerMode mode);
  // False when the peer stops or the connection ends first.
  bool ReadExactly(int connection, char* bytes, size_t n, size_t& got);
  bool WaitReadable(int fd, int timeout_ms);  // false when the peer stops first (or times out)
  bool WaitForStop(int timeout_ms);           // true when the peer stops within the time
  void Record(DecodedReport report);

  uint16_t port_ = 0;
  int listener_ = -1;
  int wake_read_ = -1;   // becomes readable when Stop is called
  int wake_write_ = -1;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable received_cv_;
  ReportPeerMode mode_ = ReportPeerMode::kAccept;
  std::vector<std::thread> connections_;
  size_t open_connections_ = 0;
  size_t max_open_connections_ = 0;
  std::vector<DecodedReport> received_;
};

}  // namespace testsupport
