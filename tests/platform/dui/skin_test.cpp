#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dui/button.h"
#include "platform/dui/picture.h"
#include "tests/platform/dui/dui_fixture.h"
#include "tests/support/sandbox.h"

namespace duitest {
namespace {

using ::testing::HasSubstr;

class DuiSkinTest : public DuiTest {
 protected:
  std::filesystem::path WriteFile(const std::string& name, std::span<const unsigned char> bytes) {
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // A PNG signature and IHDR header claiming `width` x `height`, with no picture data behind it.
  static std::vector<unsigned char> PngHeader(uint32_t width, uint32_t height) {
    std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height}) {
      for (int shift : {24, 16, 8, 0}) bytes.push_back(static_cast<unsigned char>(v >> shift));
    }
    for (unsigned char b : {8, 6, 0, 0, 0, 0, 0, 0, 0}) bytes.push_back(b);  // depth, colour, ..., CRC
    return bytes;
  }

  std::filesystem::path dir_ = testsupport::MakeTestDir("dui_skin");
};

TEST_F(DuiSkinTest, ALayoutThatCannotBeBuiltFailsCreationWithFileAndElementLogged) {
  struct Case {
    const char* layout;
    const char* logged;
  };
  const Case cases[] = {
      {"no_such_layout.xml", "layout \"no_such_layout.xml\" is not in the skin"},
      {"bad_unknown_element.xml", "layout \"bad_unknown_element.xml\" line 3: <Slider name=\"volume\">: unknown element"},
      {"bad_unknown_attribute.xml",
       "layout \"bad_unknown_attribute.xml\" line 3: <Label name=\"title\">: unknown attribute \"colour\""},
      {"bad_value.xml", "layout \"bad_value.xml\" line 3: <Button name=\"ok_btn\">: bad value \"wide\" for \"width\""},
      {"bad_font.xml", "layout \"bad_font.xml\" line 4: <Label name=\"title\">: bad value \"1\" for \"font\""},
  };
  for (const Case& c : cases) {
    FixtureWindow window(c.layout, "broken", clock_);
    EXPECT_FALSE(window.Create(dui::kNoWindow, "broken", true)) << c.layout;
    EXPECT_FALSE(window.IsAlive());
    EXPECT_EQ(LogCount(c.logged), 1) << c.logged;
  }
  EXPECT_TRUE(loop_.Windows().empty());
}

TEST_F(DuiSkinTest, AMissingPictureDrawsNothingAndIsLoggedOnce) {
  auto window = Open("missing_picture.xml");
  ASSERT_TRUE(window->IsAlive());
  auto* button = window->FindControl<dui::Button>("ok_btn");
  EXPECT_EQ(button->normal_image().path, "img/no_such_picture.png");
  EXPECT_EQ(button->normal_image().picture, nullptr);
  EXPECT_NE(button->hot_image().picture, nullptr);
  EXPECT_TRUE(button->SetBkImage("img/no_such_picture.png"));
  driver_.RunUntilIdle();  // paints
  EXPECT_EQ(testsupport::DuiDriver::Native(*window).frames(), 1);
  EXPECT_EQ(LogCount("picture \"img/no_such_picture.png\" is missing"), 1);
}

TEST_F(DuiSkinTest, PicturesFromDiskArePngOnlyAndCheckedByTheirHeaderBeforeDecoding) {
  auto window = Open("fixture_layout.xml");
  auto* edit = window->FindControlByName("path_edit");
  std::shared_ptr<const dui::Picture> before = edit->bk_image().picture;
  ASSERT_NE(before, nullptr);

  std::vector<unsigned char> truncated = PngHeader(64, 64);
  std::vector<unsigned char> not_png = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::string file;
    std::vector<unsigned char> bytes;
    dui::PictureError error;
  };
  const Case cases[] = {
      {"huge.png", PngHeader(100000, 100000), dui::PictureError::kTooLarge},
      {"wide.png", PngHeader(4097, 1), dui::PictureError::kTooLarge},
      {"empty.png", PngHeader(0, 10), dui::PictureError::kTooLarge},
      {"truncated.png", truncated, dui::PictureError::kCorrupt},
      {"picture.gif", not_png, dui::PictureError::kNotPng},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dui::DecodePng(c.bytes).error, c.error) << c.file;
    std::filesystem::path path = WriteFile(c.file, c.bytes);
    EXPECT_FALSE(edit->SetBkImage(path.string())) << c.file;
    EXPECT_EQ(edit->bk_image().path, "img/edit.png") << c.file << ": the previous picture stays";
    EXPECT_EQ(edit->bk_image().picture, before) << c.file;
    EXPECT_EQ(LogCount("picture \"" + path.string() + "\" refused"), 1) << c.file;
  }

  // A downloaded PNG of an acceptable size is taken, and one that appears later is found then.
  auto icon = skin_->Find("img/icon.png");
  ASSERT_TRUE(icon.has_value());
  std::filesystem::path later = dir_ / "later.png";
  EXPECT_TRUE(edit->SetBkImage(later.string()));
  EXPECT_EQ(edit->bk_image().picture, nullptr);
  WriteFile("later.png", *icon);
  EXPECT_TRUE(edit->SetBkImage(later.string()));
  ASSERT_NE(edit->bk_image().picture, nullptr);
  EXPECT_EQ(edit->bk_image().picture->size(), (dui::Size{32, 32}));
}

TEST_F(DuiSkinTest, TheSkinIsReadFromTheEmbeddedZip) {
  ASSERT_NE(skin_, nullptr);
  EXPECT_TRUE(skin_->Find("fixture_layout.xml").has_value());
  EXPECT_TRUE(skin_->Find("img/bkg.png").has_value());
  EXPECT_FALSE(skin_->Find("img").has_value());

  const unsigned char garbage[] = "PK\x03\x04 not really a zip archive";
  EXPECT_EQ(dui::Skin::FromZip(garbage), nullptr);
  EXPECT_EQ(LogCount("skin:"), 1);
}

}  // namespace
}  // namespace duitest
