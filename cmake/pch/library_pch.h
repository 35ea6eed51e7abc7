// Precompiled for every library of ours: the heavy library headers and the standard headers most
// of our sources include. Only headers of other projects belong here: one of ours would rebuild
// every library.
#pragma once

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
