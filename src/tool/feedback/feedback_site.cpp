/*
 * Builds the feedback site's product-page and default-logo URLs from build-time hosts and product
 * id.
 */
#include "src/tool/feedback/feedback_site.h"

std::string FeedbackProductPageUrl() {
  return std::string("https://") + ZV_FEEDBACK_SITE_HOST + "/product/" + ZV_FEEDBACK_PRODUCT_ID;
}

std::string DefaultProductLogoUrl() {
  return std::string("https://") + ZV_FEEDBACK_STATIC_HOST + "/static/desktop/img/products/def-product-logo.png";
}
