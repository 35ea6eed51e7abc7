#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json_fwd.hpp>

namespace zvservices {

// A file of JSON lines that several threads append to; each line is written and flushed whole.
class JsonLines {
 public:
  // Creates or empties the file; throws std::runtime_error when it cannot.
  explicit JsonLines(const std::filesystem::path& path);
  ~JsonLines();
  JsonLines(const JsonLines&) = delete;
  JsonLines& operator=(const JsonLines&) = delete;

  void Append(const nlohmann::json& line);

 private:
  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace zvservices
