/*
 * Keeps the feedback actions installed for the process under a mutex and runs them on request.
 * Each run copies the actions first, so the action runs without the lock held and a concurrent
 * SetFeedbackActions cannot change it partway. An action that is not installed logs one line and
 * does nothing.
 */
#include "common/feedback/feedback_actions.h"

#include <mutex>
#include <utility>

#include "utils/logger.h"

namespace {

std::mutex g_mutex;
FeedbackActions g_actions;

FeedbackActions Installed() {
  std::lock_guard lock(g_mutex);
  return g_actions;
}

}  // namespace

void SetFeedbackActions(FeedbackActions actions) {
  std::lock_guard lock(g_mutex);
  g_actions = std::move(actions);
}

void RunJoinFeedbackGroup(const std::string& group_link, bool with_diagnosis) {
  const FeedbackActions actions = Installed();
  if (!actions.join_group) {
    Log("no join-group action installed");
    return;
  }
  actions.join_group(group_link, with_diagnosis);
}

void RunOpenFeedbackForum(bool with_diagnosis) {
  const FeedbackActions actions = Installed();
  if (!actions.open_forum) {
    Log("no forum action installed");
    return;
  }
  actions.open_forum(with_diagnosis);
}
