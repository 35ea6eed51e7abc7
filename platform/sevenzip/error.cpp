/*
 * Builds the layer's single exception, keeping the code and taking ownership of the failed items.
 */
#include "platform/sevenzip/error.h"

#include <utility>

namespace platform::sevenzip {

Error::Error(ErrorCode code, const std::string& text, std::vector<FailedItem> failed_items)
    : std::runtime_error(text), code_(code), failed_items_(std::move(failed_items)) {}

}  // namespace platform::sevenzip
