#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/dui/control.h"
#include "platform/dui/font.h"
#include "platform/dui/geometry.h"

// Builds a window's controls from its XML layout:
//
//   <Window size="464,220" caption="32" roundcorner="4" shadowsize="2" shadowcolor="#ff333333">
//     <Font id="0" name="微软雅黑" size="24" bold="false"/>
//     <VerticalLayout bkimage="img/bkg_message.png">
//       <Button name="close_btn" width="16" height="16" padding="432,16,16,0" .../>
//     </VerticalLayout>
//   </Window>
//
// Window attributes: size, maxsize, caption, roundcorner, shadowsize, shadowcolor,
// shadowdarkness. Every control: name, width, height, padding, visible, enabled, bkimage, float
// ("x,y" inside the parent). Label, Button, Option, Edit, Progress: text, font, textcolor,
// disabledtextcolor, textpadding, align (left, center, right), valign (top, center), wordwrap.
// Button and Option: normalimage, hotimage, pushedimage, disabledimage. Option: selected,
// selectedimage. Progress: min, max, value, foreimage. Anything else fails the build.
namespace dui {

struct WindowLayout {
  Size size;
  std::optional<Size> max_size;
  int caption_height = 0;
  int round_corner = 0;
  int shadow_size = 0;
  Argb shadow_colour = 0xff000000;
  int shadow_darkness = 255;  // 0 to 255: how much of the shadow colour's alpha is used
  FontTable fonts;
  std::unique_ptr<Control> root;
};

// nullopt when the layout is not well-formed or holds an unknown element or attribute or a bad
// value; the cause is logged with the file name, the line and the element.
std::optional<WindowLayout> BuildLayout(std::string_view file_name, std::string_view xml, ControlHost& host);

}  // namespace dui
