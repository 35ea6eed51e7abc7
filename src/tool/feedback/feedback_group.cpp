#include "src/tool/feedback/feedback_group.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "src/global_config/global_config.h"
#include "src/impl/http/curl_post.h"
#include "src/impl/http/http_response.h"
#include "src/impl/http/service_url.h"
#include "utils/guid.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace {

using nlohmann::json;

constexpr char kScene[] = "installer";
constexpr char kGroupBusinessId[] = "zuqpcclient";
// 2^64, exact as a double: the first whole number an unsigned 64-bit integer cannot hold.
constexpr double kUint64Limit = 18446744073709551616.0;

// A JSON number as an unsigned 64-bit integer, a floating one cut toward zero. A number outside
// 0 to 2^64-1 (negative, too large, not finite) is refused like a value of another kind:
// converting it would be undefined or would wrap.
uint64_t ReadGroupNumber(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number >= 0 && number < kUint64Limit) return static_cast<uint64_t>(number);
  }
  if (value.is_number()) throw std::out_of_range(fmt::format("xk_number {} is not within 0 to 2^64-1", value.dump()));
  return value.get<uint64_t>();  // throws: no number
}

// Reads the group from the answer into `info`, number first. Indexing a missing key or element
// yields null, and reading null or a value of another kind throws, as does a syntax error in
// either JSON text; what was read before the fault stays in `info`.
void ReadAnswer(const std::string& body, FeedbackInfo& info) {
  json answer = json::parse(body);
  json group = json::parse(answer["queue"][0]["items"][0]["fieldS"]["content"].get<std::string>());
  json& first = group[0];
  info.xk_number = std::to_string(ReadGroupNumber(first["xk_number"]));
  std::string link = first["xk_group_link"].get<std::string>();
  // The link is opened by the shell, which starts anything but an https link as a program.
  if (!utils::IsHttpsUrl(link)) throw std::invalid_argument("xk_group_link is not an https link");
  info.xk_group_link = std::move(link);
}

}  // namespace

std::string BuildGroupCfgRequest(std::string_view scene, int32_t error_code) {
  const std::string scene_text = scene.empty() ? "unkown" : std::string(scene);
  const json request = {
      {"condition",
       {{"bid", kGroupBusinessId},
        {"listS",
         {{"error_code", {{"repStr", json::array({std::to_string(error_code)})}}},
          {"scene", {{"repStr", json::array({scene_text})}}}}}}},
      {"reqHead", {{"cmd", "RecallBbsFeedbackCfg"}, {"requestId", utils::NewGuidString()}}}};
  return request.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::string> GroupCfgHeaderLines(const std::string& body) {
  return {"Content-Type: application/json", fmt::format("Content-Length: {}", body.size()),
          fmt::format("Ual-Access-Businessid: {}", kGroupBusinessId)};
}

FeedbackInfo FetchXKGroupCfg() {
  FeedbackInfo info;
  const std::string url = http::ServiceUrl(http::Service::kGateway, kGroupCfgPath);
  const std::string body = BuildGroupCfgRequest(kScene, GlobalConfig::Instance().error_code);
  const http::HttpResponse response = http::CurlPost(url, GroupCfgHeaderLines(body), body);
  if (http::AnswerFailed(response)) {
    Log("curl request fail, error_code: {}, http_code: {}", http::ErrorCodeText(response), response.http_code);
    return info;
  }
  try {
    ReadAnswer(response.body, info);
  } catch (const std::exception& e) {
    Log("json parse fail, message: {}", e.what());
  }
  return info;
}
