#pragma once

#include <string>

// The senders of report requests. Each request owns its own uploader, through a shared handle
// made for the concrete class; an uploader keeps no state between calls.
namespace Tolvex {

class TolvexUploader {
 public:
  virtual ~TolvexUploader() = default;

  // One attempt: sends `content` to host:port and reads the service's reply to its end into
  // *reply (what arrived before a failure stays there). True when the whole content went out and
  // the reply was read to its end. `manager_active` is the transport manager's state when the
  // attempt begins: while it stops, the waits are shorter.
  virtual bool Send(const std::string& host, int port, const std::string& content, std::string* reply,
                    bool manager_active) = 0;
};

// The uploader of requests whose configuration does not select TCP: every send fails at once.
class HttpUploader : public TolvexUploader {
 public:
  bool Send(const std::string& host, int port, const std::string& content, std::string* reply,
            bool manager_active) override;
};

}  // namespace Tolvex
