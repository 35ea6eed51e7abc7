/*
 * Fills a new feedback record with the built-in group number and join link.
 */
#include "src/tool/feedback/feedback_info.h"

FeedbackInfo::FeedbackInfo() : xk_number(ZV_FEEDBACK_GROUP_NUMBER), xk_group_link(ZV_FEEDBACK_GROUP_LINK) {}
