#pragma once

#include <cstdint>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/client_type.h"

namespace ipc {

// A query request's payload: the query id and the query's own data.
struct QueryData {
  int32_t query_id = 0;
  nlohmann::json data;
};

nlohmann::json MakeQueryData(int32_t query_id, const nlohmann::json& data);
// Throws std::invalid_argument when "query_id" (a number that fits 32 bits) or "data" is
// missing or wrong.
QueryData ParseQueryData(const nlohmann::json& json);

// A new response channel name: the executable's file name, "-" and a new GUID.
std::string MakeResponseChannelName();

// Whether `name` may name a response channel: not empty, not "." or "..", no control
// character, "/" or "\", and short enough that every object of the channel can be named in
// either namespace.
bool IsValidResponseChannel(std::string_view name);

class IpcQuerier {
 public:
  // Sends query `query_id` with `data` to client type `to` (on its channel in the Global
  // namespace when `uac`, else Local) and waits for the answer on a response channel of its
  // own. Null when the query could not be sent, the bus stops, or no answer came: the time-out
  // is checked after each empty receive of 2000 ms, so the wait is rounded up to that step.
  // Throws nlohmann::json::parse_error when the answer is not JSON; an answer nested deeper than
  // kMaxJsonDepth (ipc/bounded_json.h) counts as none. Everything the query opened
  // is closed again when it returns.
  static nlohmann::json QueryRaw(ClientType to, int32_t query_id, const nlohmann::json& data,
                                 uint64_t timeout_ms, bool uac);

  // QueryRaw on a thread of its own: the request converted to JSON, the answer converted to
  // Answer. Empty when anything on the way throws (an answer that is not JSON or does not
  // convert); with JSON as Answer, no answer gives a null value.
  template <typename Answer, typename Request>
  static std::future<std::optional<Answer>> Query(ClientType to, QueryId id, const Request& request,
                                                  uint64_t timeout_ms, bool uac) {
    return std::async(std::launch::async, [to, id, request, timeout_ms, uac]() {
      try {
        const nlohmann::json answer =
            QueryRaw(to, static_cast<int32_t>(id), nlohmann::json(request), timeout_ms, uac);
        return std::optional<Answer>(answer.template get<Answer>());
      } catch (const std::exception&) {
        return std::optional<Answer>();
      }
    });
  }
};

}  // namespace ipc
