/*
 * Parses a layout's XML with pugixml into a WindowLayout. The <Window> attributes are read first,
 * then any <Font> elements, then exactly one root control, which is built recursively. Each
 * control is made from its element name and given its attributes one at a time through
 * SetAttribute. The builder also checks that a font index names a font declared earlier. Every
 * failure is logged through Fail with the file, line and element, and abandons the whole build, so
 * the result is either a complete layout or nullopt.
 */
#include "platform/dui/layout_builder.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dui/attribute_values.h"
#include "platform/dui/button.h"
#include "platform/dui/edit.h"
#include "platform/dui/horizontal_layout.h"
#include "platform/dui/label.h"
#include "platform/dui/log.h"
#include "platform/dui/option.h"
#include "platform/dui/progress.h"
#include "platform/dui/vertical_layout.h"

namespace dui {
namespace {

// Font ids at or above this are rejected, which bounds the size of the font table.
constexpr int kMaxFonts = 64;
// Upper bound for window sizes and for the caption, corner and shadow sizes.
constexpr int kMaxWindowSide = 8192;

class Builder {
 public:
  Builder(std::string_view file_name, std::string_view xml, ControlHost& host)
      : file_name_(file_name), xml_(xml), host_(host) {}

  std::optional<WindowLayout> Build() {
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(xml_.data(), xml_.size());
    if (!parsed) {
      // parsed.offset is the byte where parsing stopped; LineOf turns it into a 1-based line.
      Log("layout \"{}\" line {}: not well-formed XML: {}", file_name_, LineOf(parsed.offset), parsed.description());
      return std::nullopt;
    }
    pugi::xml_node window = document.document_element();
    // An empty document has a null element whose name is empty, so it also fails here.
    if (std::strcmp(window.name(), "Window") != 0) return Fail(window, "the root element must be <Window>");
    WindowLayout layout;
    if (!ReadWindow(window, &layout)) return std::nullopt;
    for (pugi::xml_node child : window.children()) {
      if (child.type() != pugi::node_element) continue;
      if (std::strcmp(child.name(), "Font") == 0) {
        // Once the root control is built, any later Font is refused, so every font is declared
        // before a control's font attribute is checked.
        if (layout.root) return Fail(child, "fonts must come before the controls");
        if (!ReadFont(child, &layout.fonts)) return std::nullopt;
        continue;
      }
      if (layout.root) return Fail(child, "a window holds one root control");
      layout.root = BuildControl(child);
      if (!layout.root) return std::nullopt;
    }
    if (!layout.root) return Fail(window, "the window holds no control");
    return layout;
  }

 private:
  int LineOf(ptrdiff_t offset) const {
    offset = std::clamp<ptrdiff_t>(offset, 0, static_cast<ptrdiff_t>(xml_.size()));
    return 1 + static_cast<int>(std::count(xml_.begin(), xml_.begin() + offset, '\n'));
  }

  std::string Describe(pugi::xml_node node) const {
    std::string text = "<" + std::string(node.name());
    if (pugi::xml_attribute name = node.attribute("name")) text += " name=\"" + std::string(name.value()) + "\"";
    return text + ">";
  }

  // Returning nullopt lets callers write `return Fail(...)` for an optional result, or use the
  // comma operator for other result types.
  std::nullopt_t Fail(pugi::xml_node node, std::string_view why) const {
    Log("layout \"{}\" line {}: {}: {}", file_name_, LineOf(node.offset_debug()), Describe(node), why);
    return std::nullopt;
  }

  bool BadAttribute(pugi::xml_node node, pugi::xml_attribute attribute, AttributeResult result) const {
    Fail(node, result == AttributeResult::kUnknown
                   ? "unknown attribute \"" + std::string(attribute.name()) + "\""
                   : "bad value \"" + std::string(attribute.value()) + "\" for \"" + attribute.name() + "\"");
    return false;
  }

  bool ReadWindow(pugi::xml_node node, WindowLayout* layout) {
    bool has_size = false;
    for (pugi::xml_attribute a : node.attributes()) {
      std::string_view name = a.name();
      std::string_view value = a.value();
      bool ok = true;
      if (name == "size" || name == "maxsize") {
        auto size = ParseSize(value);
        ok = size && size->width > 0 && size->height > 0 && size->width <= kMaxWindowSide &&
             size->height <= kMaxWindowSide;
        // The comma runs both assignments under the one condition.
        if (ok && name == "size") layout->size = *size, has_size = true;
        if (ok && name == "maxsize") layout->max_size = *size;
      } else if (name == "caption" || name == "roundcorner" || name == "shadowsize" || name == "shadowdarkness") {
        auto number = ParseInt(value);
        // shadowdarkness is capped at 255 and the other three at kMaxWindowSide; for example,
        // shadowdarkness="300" is a bad value.
        ok = number && *number <= (name == "shadowdarkness" ? 255 : kMaxWindowSide);
        if (ok) {
          (name == "caption"       ? layout->caption_height
           : name == "roundcorner" ? layout->round_corner
           : name == "shadowsize"  ? layout->shadow_size
                                   : layout->shadow_darkness) = *number;
        }
      } else if (name == "shadowcolor") {
        auto colour = ParseColour(value);
        ok = colour.has_value();
        if (ok) layout->shadow_colour = *colour;
      } else {
        // An unknown attribute returns at once; a known attribute with a bad value falls through
        // to the check after the branches.
        return BadAttribute(node, a, AttributeResult::kUnknown);
      }
      if (!ok) return BadAttribute(node, a, AttributeResult::kBadValue);
    }
    if (!has_size) {
      Fail(node, "the window needs a size");
      return false;
    }
    return true;
  }

  bool ReadFont(pugi::xml_node node, FontTable* fonts) {
    std::optional<int> id;
    FontStyle font;
    for (pugi::xml_attribute a : node.attributes()) {
      std::string_view name = a.name();
      std::string_view value = a.value();
      bool ok = true;
      if (name == "id") {
        id = ParseInt(value);
        ok = id && *id < kMaxFonts;
      } else if (name == "name") {
        font.family = value;
        ok = !value.empty();
      } else if (name == "size") {
        auto size = ParseInt(value);
        ok = size && *size > 0 && *size <= 512;
        if (ok) font.pixel_size = *size;
      } else if (name == "bold") {
        auto bold = ParseBool(value);
        ok = bold.has_value();
        if (ok) font.bold = *bold;
      } else {
        return BadAttribute(node, a, AttributeResult::kUnknown);
      }
      if (!ok) return BadAttribute(node, a, AttributeResult::kBadValue);
    }
    // Both an id and a non-empty name are required; size and bold keep FontStyle's defaults when
    // they are absent.
    if (!id || font.family.empty()) {
      Fail(node, "a font needs an id and a name");
      return false;
    }
    // The table grows to the highest id seen so far, and declared_ grows in parallel. For example,
    // ids 0 and 3 give four entries with declared_ {true, false, false, true}. A repeated id
    // overwrites the earlier font.
    if (static_cast<size_t>(*id) >= fonts->size()) {
      fonts->resize(*id + 1);
      declared_.resize(*id + 1, false);
    }
    (*fonts)[*id] = font;
    declared_[*id] = true;
    return true;
  }

  // Element names are matched against each class's kKind; any other name gives nullptr, which is
  // reported as an unknown element.
  std::unique_ptr<Control> Make(std::string_view kind) {
    if (kind == VerticalLayout::kKind) return std::make_unique<VerticalLayout>(host_);
    if (kind == HorizontalLayout::kKind) return std::make_unique<HorizontalLayout>(host_);
    if (kind == Label::kKind) return std::make_unique<Label>(host_);
    if (kind == Button::kKind) return std::make_unique<Button>(host_);
    if (kind == Option::kKind) return std::make_unique<Option>(host_);
    if (kind == Edit::kKind) return std::make_unique<Edit>(host_);
    if (kind == Progress::kKind) return std::make_unique<Progress>(host_);
    return nullptr;
  }

  std::unique_ptr<Control> BuildControl(pugi::xml_node node) {
    std::unique_ptr<Control> control = Make(node.name());
    if (!control) return Fail(node, "unknown element"), nullptr;
    for (pugi::xml_attribute a : node.attributes()) {
      AttributeResult result = control->SetAttribute(a.name(), a.value());
      if (result == AttributeResult::kDone && std::strcmp(a.name(), "font") == 0) {
        int index = static_cast<Label*>(control.get())->font();
        // An accepted index must name a <Font> declared earlier; an index past the table's end or
        // inside a gap becomes a bad value.
        if (static_cast<size_t>(index) >= declared_.size() || !declared_[index]) result = AttributeResult::kBadValue;
      }
      if (result != AttributeResult::kDone) return BadAttribute(node, a, result), nullptr;
    }
    // Only containers may hold child elements. Children are built depth first and added in
    // document order, and a failure anywhere frees the partial tree through the unique_ptrs.
    auto* container = dynamic_cast<Container*>(control.get());
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      // Text and comment nodes are skipped above, so only an element child can trigger this.
      if (!container) return Fail(child, "a " + std::string(node.name()) + " holds no children"), nullptr;
      std::unique_ptr<Control> built = BuildControl(child);
      if (!built) return nullptr;
      container->Add(std::move(built));
    }
    return control;
  }

  // These are views, so the Builder must not outlive the strings given to BuildLayout; this holds
  // for the temporary made there.
  std::string_view file_name_;
  std::string_view xml_;
  ControlHost& host_;
  // Marks which table entries came from a <Font>, as opposed to gaps filled by resizing.
  std::vector<bool> declared_;
};

}  // namespace

std::optional<WindowLayout> BuildLayout(std::string_view file_name, std::string_view xml, ControlHost& host) {
  return Builder(file_name, xml, host).Build();
}

}  // namespace dui
