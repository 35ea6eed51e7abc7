#include "tests/common/feedback/box_fixture.h"

#include <set>
#include <utility>

#include "platform/dui/button.h"
#include "platform/dui/container.h"
#include "platform/dui/label.h"
#include "platform/dui/option.h"
#include "platform/dui/text.h"
#include "utils/client_paths.h"

namespace boxtest {
namespace {

const std::set<std::string> kCommonKeys = {"appid",       "apptype",     "channel_id", "build_id", "installer_version",
                                           "from_source", "new_install", "exp_id"};

void ForEachControl(dui::Control* control, const std::function<void(dui::Control&)>& visit) {
  visit(*control);
  if (auto* container = dynamic_cast<dui::Container*>(control)) {
    for (const auto& child : container->children()) ForEachControl(child.get(), visit);
  }
}

void ExpectSharp(const dui::Control& control, const dui::Image& image, std::string_view slot) {
  if (image.path.empty()) return;
  SCOPED_TRACE(std::string(control.name()) + " " + std::string(slot) + " " + image.path);
  ASSERT_NE(image.picture, nullptr) << "the picture is missing";
  if (!control.IsVisibleInTree()) return;
  const dui::Size size = image.picture->size();
  EXPECT_EQ(size.width, control.rect().Width()) << "stretched across";
  EXPECT_EQ(size.height, control.rect().Height()) << "stretched down";
}

// The reports ask whether the client is installed, which needs the client's paths.
class BoxEnvironment : public testing::Environment {
 public:
  void SetUp() override { ClientPaths::Instance().Init(L"Zerivivo"); }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new BoxEnvironment);

}  // namespace

BoxTest::BoxTest() : skin_(dui::Skin::FromResource()), loop_(backend_, clock_, skin_), driver_(loop_, clock_) {
  SetFeedbackActions({.join_group = [this](const std::string& link,
                                           bool with_diagnosis) { actions_.push_back({"join", link, with_diagnosis}); },
                      .open_forum = [this](bool with_diagnosis) { actions_.push_back({"forum", "", with_diagnosis}); }});
}

BoxTest::~BoxTest() { SetFeedbackActions({}); }

void BoxTest::AsUser(std::string_view class_name, std::function<void(dui::Window& box)> step) {
  backend_.Script([this, name = std::string(class_name), step = std::move(step)] {
    dui::Window* box = loop_.FindWindowByClass(name);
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
      if (key == "element_id") one.element_id = value;
      else if (kCommonKeys.count(key) == 0) one.keys[key] = value;
    }
    sent.push_back(std::move(one));
  }
  return sent;
}

void BoxTest::ExpectSharpPicturesAndKnownGlyphs(dui::Window& box) {
  box.ControlAt({0, 0});  // brings the layout up to date
  int pictures = 0;
  ForEachControl(box.root(), [&](dui::Control& control) {
    pictures += control.bk_image().path.empty() ? 0 : 1;
    ExpectSharp(control, control.bk_image(), "bkimage");
    if (auto* button = dynamic_cast<dui::Button*>(&control)) {
      ExpectSharp(control, button->normal_image(), "normalimage");
      ExpectSharp(control, button->hot_image(), "hotimage");
      ExpectSharp(control, button->pushed_image(), "pushedimage");
      ExpectSharp(control, button->disabled_image(), "disabledimage");
      pictures += button->normal_image().path.empty() ? 0 : 1;
    }
    if (auto* option = dynamic_cast<dui::Option*>(&control)) {
      ExpectSharp(control, option->selected_image(), "selectedimage");
    }
    if (auto* label = dynamic_cast<dui::Label*>(&control); label && !label->text().empty()) {
      const dui::FontStyle font = label->ResolveFont(box.layout().fonts);
      EXPECT_EQ(dui::CountUnknownGlyphs(label->text(), font), 0) << label->name() << ": " << label->text();
    }
  });
  EXPECT_GE(pictures, 5) << "the layout's pictures were looked at";
}

}  // namespace boxtest
