/*
 * Builds a gtest fixture for the feedback boxes: a headless message loop over the skin from
 * resources, a driver on a fake clock, recorded events and recorded feedback actions. A global
 * environment initialises the client paths before the tests run. AsUser queues steps on the
 * backend's script that run against a shown window, and Sent turns the recorded events into
 * comparable records.
 */
#include "tests/common/feedback/box_fixture.h"

#include <set>
#include <utility>

#include "utils/client_paths.h"

namespace boxtest {
namespace {

const std::set<std::string> kCommonKeys = {"appid",       "apptype",     "channel_id", "build_id", "installer_version",
                                           "from_source", "new_install", "exp_id"};

// The reports ask whether the client is installed, which needs the client's paths.
class BoxEnvironment : public testing::Environment {
 public:
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new BoxEnvironment);

}  // namespace

// backend_, clock_ and skin_ are declared before loop_, and loop_ before driver_, so each is built
// before it is passed on.
BoxTest::BoxTest() : skin_(dui::Skin::FromResource()), loop_(backend_, clock_, skin_), driver_(loop_, clock_) {
  SetFeedbackActions({.join_group = [this](const std::string& link,
                                           bool with_diagnosis) { actions_.push_back({"join", link, with_diagnosis}); },
                      .open_forum = [this](bool with_diagnosis) { actions_.push_back({"forum", "", with_diagnosis}); }});
}

// The recorded actions capture this, so they are cleared before the fixture goes.
BoxTest::~BoxTest() { SetFeedbackActions({}); }

void BoxTest::AsUser(std::string_view class_name, std::function<void(dui::Window& box)> step) {
  backend_.Script([this, name = std::string(class_name), step = std::move(step)] {
    dui::Window* box = loop_.FindWindowByClass(name);
    // A failed ASSERT returns only from this script step, so step is then skipped.
    ASSERT_NE(box, nullptr) << "no window of class " << name;
    ASSERT_EQ(box->show_state(), dui::ShowState::kNormal) << name << " is not shown";
    step(*box);
  });
}

std::vector<SentEvent> BoxTest::Sent() const {
  std::vector<SentEvent> sent;
  for (const testsupport::Event& event : events_.events()) {
    SentEvent one{event.code, "", {}};
    for (const auto& [key, value] : event.params) {
      // For example, {element_id: "confirm_btn", appid: "1", reason: "x"} gives element_id
      // "confirm_btn" and keys {reason: "x"}.
      if (key == "element_id") one.element_id = value;
      else if (kCommonKeys.count(key) == 0) one.keys[key] = value;
    }
    sent.push_back(std::move(one));
  }
  return sent;
}

void BoxTest::ExpectSharpPicturesAndKnownGlyphs(dui::Window& box) {
  EXPECT_GE(testsupport::DuiDriver::ExpectSharpPicturesAndKnownGlyphs(box), 5) << "the layout's pictures were looked at";
}

}  // namespace boxtest
