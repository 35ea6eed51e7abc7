#include "src/wrapper/app_detail.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "src/impl/http/curl_post.h"
#include "src/impl/http/http_response.h"
#include "src/impl/http/service_url.h"

namespace {

// The answers of this process, by package name (compared exactly). Never destroyed: a detached
// thread may still ask while the process exits.
struct AppDetailCache {
  std::mutex mutex;
  std::unordered_map<std::string, AppDetail> entries;  // guarded by mutex
};

AppDetailCache& TheCache() {
  static AppDetailCache* const cache = new AppDetailCache;
  return *cache;
}

std::optional<AppDetail> ReadAnswer(const std::string& body, const std::string& pkg_name) {
  try {
    nlohmann::json answer = nlohmann::json::parse(body);
    // A missing member reads as null, which then fails as an entry; indexing what is no object
    // (an array, a number) throws.
    return answer["data"]["apps"][pkg_name].get<AppDetail>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void from_json(const nlohmann::json& json, AppDetail& detail) {
  detail.pkg_name = json.at("pkg_name").get<std::string>();
  detail.app_name = json.at("app_name").get<std::string>();
  detail.icon = json.at("icon").get<std::string>();
  detail.downloader_icon = json.at("downloader_icon").get<std::string>();
  detail.developer.reset();
  if (json.contains("developer")) detail.developer = json.at("developer").get<std::string>();
}

void to_json(nlohmann::json& json, const AppDetailRequest& request) {
  json = nlohmann::json::object();
  json["pkg_name"] = request.pkg_name;
  json["env_info"] = request.env_info;
}

std::string BuildAppDetailRequest(const std::string& pkg_name) {
  // Texts of the environment that are not UTF-8 are sent with U+FFFD in place of stray bytes.
  return nlohmann::json(AppDetailRequest{pkg_name, GetEnvInfo()})
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AppDetail> GetAppDetail(const std::string& pkg_name) {
  AppDetailCache& cache = TheCache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.entries.find(pkg_name); found != cache.entries.end()) return found->second;
  }
  const http::HttpResponse response =
      http::CurlPostJson(http::ServiceUrl(http::Service::kAppDetail, kAppDetailPath), BuildAppDetailRequest(pkg_name),
                         {.max_answer_bytes = kAppDetailAnswerLimit, .time_limit = kAppDetailTimeLimit});
  if (http::AnswerFailed(response)) return std::nullopt;
  std::optional<AppDetail> detail = ReadAnswer(response.body, pkg_name);
  if (!detail) return std::nullopt;
  std::lock_guard lock(cache.mutex);
  return cache.entries.emplace(pkg_name, std::move(*detail)).first->second;
}
