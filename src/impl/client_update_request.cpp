#include "src/impl/client_update_request.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "src/global_config/global_config.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/http_response.h"
#include "src/impl/http/service_url.h"
#include "src/impl/http/winhttp_client.h"
#include "tolvex_sdk/src/report/tolvex_client.h"
#include "utils/logger.h"

namespace {

constexpr int32_t kRequestFailed = 1;  // InstallErrorCode: the client-update request failed
constexpr int32_t kAnswerInvalid = 6;  // InstallErrorCode: the answer is not a usable list

// The body of one post, compact. Texts of the environment that are not UTF-8 (a processor's or
// graphics driver's name) are sent with U+FFFD in place of the stray bytes.
std::string Compact(const ClientUpdateRequest& request) {
  return nlohmann::json(request).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The answer's body after both clients have had their turn; empty when both failed.
std::optional<std::string> Post(const std::string& url, const std::string& body) {
  GlobalConfig& config = GlobalConfig::Instance();
  const http::HttpResponse curl = http::CurlPostJson(url, body);
  if (!http::AnswerFailed(curl)) return curl.body;
  config.error_code = kRequestFailed;
  config.detail_code_0 = curl.http_code;
  config.detail_code_1 = curl.error_code;
  Log("curl post error, httpcode {}, errorcode {}", curl.http_code, http::ErrorCodeText(curl));

  // The same body again: one environment record per request.
  const http::HttpResponse winhttp = http::WinHttpPost(url, body, "");
  if (http::AnswerFailed(winhttp)) {
    config.detail_code_2 = winhttp.http_code;
    config.detail_code_3 = winhttp.error_code;
    Log("winhttp post error, httpcode {}, errorcode {}", winhttp.http_code, http::ErrorCodeText(winhttp));
    return std::nullopt;
  }
  config.error_code = 0;
  config.detail_code_0 = 0;
  config.detail_code_1 = 0;
  return winhttp.body;
}

}  // namespace

void to_json(nlohmann::json& json, const ClientUpdateRequest& request) {
  json = nlohmann::json::object();
  json["guid"] = request.guid;
  json["scene"] = request.scene;
  json["supply_channel"] = request.supply_channel;
  json["oem_type"] = request.oem_type;
  json["env_info"] = request.env_info;
}

ClientUpdateRequest MakeClientUpdateRequest() {
  ClientUpdateRequest request;
  request.guid = TolvexClient::TolvexDeviceId();
  request.supply_channel = static_cast<uint32_t>(GlobalConfig::Instance().channel_id.value_or(0));
  request.env_info = GetEnvInfo();
  return request;
}

std::optional<ClientUpdateInfo> RequestClientUpdateInfo() {
  GlobalConfig& config = GlobalConfig::Instance();
  const std::string url = http::ServiceUrl(http::Service::kClientUpdate, kClientUpdatePath);
  const std::optional<std::string> body = Post(url, Compact(MakeClientUpdateRequest()));
  if (!body) return std::nullopt;

  nlohmann::json answer;
  nlohmann::json code;
  try {
    answer = nlohmann::json::parse(*body);
    // Indexing by name is what fails for an answer that is no object (an array, a number); a
    // missing "code" reads as null.
    code = answer["code"];
  } catch (const std::exception& e) {
    config.error_code = kAnswerInvalid;
    Log("json parse fail, {}", e.what());
    return std::nullopt;
  }
  if (!code.is_number() || code != 0) {
    config.error_code = kAnswerInvalid;
    return std::nullopt;
  }

  ClientUpdateInfo info;
  try {
    info = answer.at("data").get<ClientUpdateInfo>();
  } catch (const std::exception& e) {
    config.error_code = kAnswerInvalid;
    Log("json parse fail, {}", e.what());
    return std::nullopt;
  }
  if (info.components.empty()) {
    config.error_code = kAnswerInvalid;
    return std::nullopt;
  }
  return info;
}
