/*
 * Makes one blocking libcurl transfer for the tests and collects the result code, HTTP status,
 * body and headers into a CurlReply. Two callbacks receive the reply through libcurl's user-data
 * pointer: one appends body bytes, the other parses header lines into a map keyed by lower-case
 * names. That map is cleared at each status line, so after a redirect only the last response's
 * headers remain.
 */
#include "tests/segdl/curl_get.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace segdltest {
namespace {

size_t KeepBody(char* data, size_t size, size_t count, void* reply) {
  static_cast<CurlReply*>(reply)->body.append(data, size * count);
  return size * count;
}

size_t KeepHeader(char* data, size_t size, size_t count, void* reply) {
  auto& headers = static_cast<CurlReply*>(reply)->headers;
  std::string_view line(data, size * count);
  // A new status line begins a new response (after a redirect or an interim answer), so the
  // previous response's headers are dropped.
  if (line.substr(0, 5) == "HTTP/") headers.clear();
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Names are lower-cased so that Header() lookups must use lower-case names.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    // A repeated header keeps only its last value.
    headers[name] = std::string(value);
  }
  // Returning the full byte count tells libcurl the data was taken; any other value makes it abort
  // the transfer.
  return size * count;
}

}  // namespace

CurlReply CurlGet(const CurlRequest& request) {
  CurlReply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which matters when tests run it on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // The transfer is aborted if it runs below 1 byte per second for 60 seconds.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &KeepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &KeepHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (!request.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
  if (request.head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (request.follow) curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  // code carries transport failures; status is read afterwards and stays 0 when no HTTP response
  // arrived.
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace segdltest
