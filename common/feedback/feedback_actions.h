#pragma once

#include <functional>
#include <string>

// What the boxes' feedback controls do beyond reporting their clicks: join the feedback group
// through its link, or open the feedback forum, each with or without a diagnosis upload. The
// feedback module installs the real actions; until actions are installed a control only
// reports its click, and one log line says that nothing else happened.
//
// Threads: installed from any thread; run on the UI thread of the box that was clicked.
struct FeedbackActions {
  std::function<void(const std::string& group_link, bool with_diagnosis)> join_group;
  std::function<void(bool with_diagnosis)> open_forum;
};

// Replaces the installed actions (an empty member: that action is not installed).
void SetFeedbackActions(FeedbackActions actions);

// Run the installed action; they return once it has been started.
void RunJoinFeedbackGroup(const std::string& group_link, bool with_diagnosis);
void RunOpenFeedbackForum(bool with_diagnosis);
