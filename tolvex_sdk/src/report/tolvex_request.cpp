/*
 * Builds and sends one report request. The constructor picks the uploader from the SDK
 * configuration and frames the package at once. Run makes one attempt on a pool thread and posts
 * the outcome to the transport manager, whose worker rebuilds the package before any retry.
 * CheckResponse decides from the reply whether the service accepted it.
 */
#include "tolvex_sdk/src/report/tolvex_request.h"

#include <utility>

#include "tolvex_sdk/src/report/package.h"
#include "tolvex_sdk/src/report/report_address.h"
#include "tolvex_sdk/src/report/tcp_uploader.h"
#include "tolvex_sdk/src/report/transport_mgr.h"
#include "tolvex_sdk/src/report/utils/tolvexutils.h"

namespace Tolvex {
namespace {

constexpr int kBuildTries = 3;

}  // namespace

TolvexRequest::TolvexRequest(std::string code, std::map<std::string, std::string> parameters)
    : event_code(std::move(code)), params(std::move(parameters)) {
  // Read at construction, so a request made before SetSdkConfig gets the default upload_type 1
  // (TCP).
  if (SdkConfig().upload_type == 1) {
    uploader = std::make_shared<TcpUploader>();
  } else {
    uploader = std::make_shared<HttpUploader>();
  }
  Serialize();
}

void TolvexRequest::Serialize() {
  // Each failed try is repeated, up to kBuildTries (3) in all. After the third failure content is
  // cleared, so Run posts a failure without sending.
  for (int i = 0; i < kBuildTries; ++i) {
    if (BuildPackage(event_code, params, content)) return;
  }
  content.clear();
}

void TolvexRequest::Run(TransportMgr& manager) {
  ++report_count;
  // Taken before any posting, so the callbacks queued on the manager keep the request alive after
  // this attempt returns.
  const auto self = shared_from_this();
  if (content.empty()) {
    utils::LogRequest("Run_Request: [valid]", *this);
    manager.PostFailed(self);
    return;
  }
  utils::LogRequest("Run_Request", *this);
  const std::optional<ReportAddress>& address = ReportServiceAddress();
  std::string reply;
  // manager.active() gives the uploader the manager's state when the attempt begins, so an attempt
  // made while stopping uses shorter waits. A missing address is handled like a failed send.
  if (address && uploader->Send(address->host, address->port, content, &reply, manager.active())) {
    if (CheckResponse(reply)) {
      manager.PostSucceeded(self);
    } else {
      manager.PostFailed(self);
    }
    return;
  }
  utils::LogRequest("DoRequest_Failed", *this);
  manager.PostFailed(self);
}

bool TolvexRequest::CheckResponse(const std::string& reply) const {
  if (reply.empty()) {
    utils::LogRequest("Reponse_Empty_As_Success", *this);
    return true;
  }
  const auto response = DecodeResponsePackage(DecodeSocketResponse(reply).body);
  // Only a decoded result of -1 counts as a rejection.
  if (response) return response->result != -1;
  utils::LogRequest("Reponse_Parse_Failed_As_Success", *this);
  return true;
}

}  // namespace Tolvex
