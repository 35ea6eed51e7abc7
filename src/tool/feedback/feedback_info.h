#pragma once

#include <string>

// The feedback user group that the windows and boxes show: its number and the link that joins
// it. A new record holds the built-in group (the build settings ZV_FEEDBACK_GROUP_NUMBER and
// ZV_FEEDBACK_GROUP_LINK); each window replaces it once by the answer of the feedback-group
// request (feedback_group.h).
struct FeedbackInfo {
  FeedbackInfo();

  std::string xk_number;      // the group's number in decimal
  std::string xk_group_link;  // UTF-8 https link that opens the join-group page
};
