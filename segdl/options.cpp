#include "segdl/options.h"

#include <cstdlib>

namespace segdl {

// The one place where the downloader reads the environment: the extra CA bundle of the Linux build.
Options::Options() {
  if (const char* ca = std::getenv("ZERIVIVO_CA_FILE")) ca_file = ca;
}

}  // namespace segdl
