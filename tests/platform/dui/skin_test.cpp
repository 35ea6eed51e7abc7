/*
 * Checks how a skin's layouts and pictures are loaded and how failures are reported. A layout
 * error must fail Create and log the file, line and element. A picture set from disk is checked by
 * its header before decoding, and a refused one leaves the control's previous picture in place.
 * The skin itself comes from a zip and is read by path through skin_->Find. Files for these tests
 * go into dir_, a test directory of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dui/button.h"
#include "platform/dui/picture.h"
#include "tests/platform/dui/dui_fixture.h"
#include "tests/support/pictures.h"
#include "tests/support/sandbox.h"

namespace duitest {
namespace {

using ::testing::HasSubstr;

class DuiSkinTest : public DuiTest {
 protected:
  // Writes the bytes as a binary file under dir_, truncating any file of that name, and returns
  // its full path.
  std::filesystem::path WriteFile(const std::string& name, std::span<const unsigned char> bytes) {
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // Copies a string's bytes unchanged, so binary content such as a JPEG survives.
  static std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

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
    // Each broken layout must fail creation, leave no live window and log its message exactly
    // once. The final check shows that no failed window stays registered with the loop.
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
  // A missing picture is not refused: SetBkImage returns true and the frame still paints. The
  // picture is logged as missing only once, even though the layout names it and it is set again
  // here.
  EXPECT_TRUE(button->SetBkImage("img/no_such_picture.png"));
  driver_.RunUntilIdle();  // paints
  EXPECT_EQ(testsupport::DuiDriver::Native(*window).frames(), 1);
  EXPECT_EQ(LogCount("picture \"img/no_such_picture.png\" is missing"), 1);
}

TEST_F(DuiSkinTest, PicturesFromDiskArePngOrJpegByContentAndCheckedByTheirHeaderBeforeDecoding) {
  auto window = Open("fixture_layout.xml");
  auto* edit = window->FindControlByName("path_edit");
  std::shared_ptr<const dui::Picture> before = edit->bk_image().picture;
  ASSERT_NE(before, nullptr);

  const std::string jpeg = testsupport::MakeJpeg(40, 30);
  // The baseline frame header (FF C0, length, precision) is followed by height and width.
  std::string huge_jpeg = jpeg;
  // frame + 5 skips the two marker bytes, the two length bytes and the precision byte, so the four
  // bytes replaced are the height and then the width.
  const size_t frame = huge_jpeg.find("\xff\xc0");
  ASSERT_NE(frame, std::string::npos);
  huge_jpeg.replace(frame + 5, 4, "\x13\x88\x13\x88");  // 5000 x 5000
  std::vector<unsigned char> not_picture = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::string file;
    std::vector<unsigned char> bytes;
    dui::PictureError error;
  };
  // A zero dimension counts as kTooLarge, not kCorrupt. A header that passes the size check with
  // nothing decodable behind it gives kCorrupt, so the size is judged before decoding is tried.
  const Case cases[] = {
      {"huge.png", Bytes(testsupport::PngHeader(100000, 100000)), dui::PictureError::kTooLarge},
      {"wide.png", Bytes(testsupport::PngHeader(4097, 1)), dui::PictureError::kTooLarge},
      {"empty.png", Bytes(testsupport::PngHeader(0, 10)), dui::PictureError::kTooLarge},
      {"truncated.png", Bytes(testsupport::PngHeader(64, 64)), dui::PictureError::kCorrupt},
      {"picture.gif", not_picture, dui::PictureError::kNotPicture},
      {"huge.jpg", Bytes(huge_jpeg), dui::PictureError::kTooLarge},
      {"truncated.jpg", Bytes(jpeg.substr(0, jpeg.size() / 2)), dui::PictureError::kCorrupt},
      {"header_only.jpg", Bytes(jpeg.substr(0, 3)), dui::PictureError::kCorrupt},
  };
  // Each case is checked twice. DecodePicture runs on the bytes alone, then SetBkImage runs on the
  // written file. SetBkImage must return false, keep img/edit.png and the same picture object, and
  // log the full path once.
  for (const Case& c : cases) {
    EXPECT_EQ(dui::DecodePicture(c.bytes).error, c.error) << c.file;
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
  // A path with no file yet is accepted with no picture. Once the file is written, setting the
  // same path again loads it, so a missing file is not remembered as missing.
  EXPECT_TRUE(edit->SetBkImage(later.string()));
  EXPECT_EQ(edit->bk_image().picture, nullptr);
  WriteFile("later.png", *icon);
  EXPECT_TRUE(edit->SetBkImage(later.string()));
  ASSERT_NE(edit->bk_image().picture, nullptr);
  EXPECT_EQ(edit->bk_image().picture->size(), (dui::Size{32, 32}));

  // A JPEG under a PNG name is read by its content.
  std::filesystem::path photo = WriteFile("photo.png", Bytes(jpeg));
  // The file name does not pick the decoder: the 40 x 30 size shows the JPEG content was read.
  EXPECT_TRUE(edit->SetBkImage(photo.string()));
  ASSERT_NE(edit->bk_image().picture, nullptr);
  EXPECT_EQ(edit->bk_image().picture->size(), (dui::Size{40, 30}));

  // A link at the path is not followed: missing.
  std::filesystem::path link = dir_ / "link.png";
  std::filesystem::create_symlink(photo, link);
  // The link's target exists, yet loading through the symbolic link gives kMissing.
  EXPECT_EQ(dui::LoadPictureFile(link).error, dui::PictureError::kMissing);
}

TEST_F(DuiSkinTest, TheSkinIsReadFromTheEmbeddedZip) {
  ASSERT_NE(skin_, nullptr);
  EXPECT_TRUE(skin_->Find("fixture_layout.xml").has_value());
  EXPECT_TRUE(skin_->Find("img/bkg.png").has_value());
  // A directory entry of the zip is not found as a file.
  EXPECT_FALSE(skin_->Find("img").has_value());

  const unsigned char garbage[] = "PK\x03\x04 not really a zip archive";
  // Bytes that begin like a zip but are not one give no skin, and LogCount finds one message under
  // "skin:".
  EXPECT_EQ(dui::Skin::FromZip(garbage), nullptr);
  EXPECT_EQ(LogCount("skin:"), 1);
}

}  // namespace
}  // namespace duitest
