#pragma once

#include <string>

// The maker's feedback site that the forum action opens, fixed at build time by the CMake cache
// settings ZV_FEEDBACK_SITE_HOST, ZV_FEEDBACK_STATIC_HOST and ZV_FEEDBACK_PRODUCT_ID (defaults
// under the reserved .invalid domain).

// The product's forum page: "https://<site host>/product/<six-digit product id>".
std::string FeedbackProductPageUrl();

// The site's default product logo: "https://<static-content host>" +
// "/static/desktop/img/products/def-product-logo.png".
std::string DefaultProductLogoUrl();
