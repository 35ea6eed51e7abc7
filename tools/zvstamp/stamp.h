#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Appending an install configuration to an installer executable: the JSON text as a block,
// then the 40-byte trailer (src/global_config/install_trailer.h).
namespace zvstamp {

struct StampOptions {
  // Fill the block with NUL bytes until block and trailer together are a multiple of 8 bytes,
  // as in a signed executable's certificate table.
  bool pad = true;
  // Write the MD5 digits in lower case (readers ignore the case).
  bool lower_case_md5 = false;
};

// The largest configuration file taken: a configuration is a few hundred bytes.
inline constexpr size_t kMaxConfigurationBytes = 1 << 20;

// The text of the configuration file at `path`, which must be a regular file of at most
// kMaxConfigurationBytes (checked before anything is read) holding UTF-8 text that is one JSON
// object. Throws std::invalid_argument for a file that is none of these and std::system_error
// when it cannot be read.
std::string ReadConfiguration(const std::filesystem::path& path);

// The block and trailer for `json_text`. Throws std::invalid_argument for a text that is empty,
// holds a NUL byte (readers end the text there) or is too long for the 32-bit length.
std::string BuildAppendix(std::string_view json_text, const StampOptions& options = {});

// Stamps the executable (a link is followed to its file) with BuildAppendix(json_text,
// options): the stamped copy is written beside it with its mode and owner and renamed over it
// once complete, so a failure at any point leaves the executable as it was. Throws
// std::invalid_argument as above and std::system_error when the executable cannot be read or
// the copy cannot be written.
void AppendToFile(const std::filesystem::path& executable, std::string_view json_text, const StampOptions& options = {});

}  // namespace zvstamp
