#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tolvex_sdk/src/report/tolvex_config.h"
#include "tolvex_sdk/src/report/uploader.h"

namespace Tolvex {

class TransportMgr;

// One report request, from the reported event until the service has accepted it. Always held
// through shared handles (make it with std::make_shared). Between attempts only the transport
// manager's worker changes it; during an attempt only the pool thread that runs it.
class TolvexRequest : public std::enable_shared_from_this<TolvexRequest> {
 public:
  // A new request; builds its package at once (Serialize). Its uploader is a TcpUploader when
  // the SDK configuration's upload_type is 1, else an HttpUploader.
  TolvexRequest(std::string event_code, std::map<std::string, std::string> params);

  // (Re)builds content from event_code and params: up to three tries of the package pipeline;
  // content is empty when all fail.
  void Serialize();

  // One send attempt (on a pool thread): counts it, sends content to the reporting service and
  // posts the outcome to the manager.
  void Run(TransportMgr& manager);

  // Whether the reply counts as accepted: an empty or undecodable reply does; a decoded verdict
  // does unless its result is -1.
  bool CheckResponse(const std::string& reply) const;

  int64_t id = 0;             // row id in the request store; 0 while not recorded
  int64_t event_time = 0;     // milliseconds since 1970-01-01 UTC
  uint32_t report_count = 0;  // send attempts made so far
  RequestPriority priority = 0;
  std::string event_code;
  std::string content;  // the framed package that is sent; empty when it could not be built
  std::map<std::string, std::string> params;  // the final parameters, "report_count" included
  std::shared_ptr<TolvexUploader> uploader;
};

}  // namespace Tolvex
