#include "src/global_config/option_parser.h"

#include <istream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace cmdline {
namespace {

// Reads a decimal number the way an input stream does (leading white space skipped, a sign
// allowed, range checked); the whole text must be used up, so trailing characters, trailing
// white space and the empty text fail. A stream reads "-1" into an unsigned type as its largest
// value; here a minus sign is out of that type's range.
template <typename T>
bool ConvertNumber(const std::string& text, T& number) {
  std::istringstream in(text);
  if constexpr (std::is_unsigned_v<T>) {
    in >> std::ws;
    if (in.peek() == '-') return false;
  }
  T read{};
  in >> read;
  if (in.fail() || !in.eof()) return false;
  number = read;
  return true;
}

}  // namespace

bool Parser::Parse(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("--")) {
      const size_t equals = arg.find('=', 2);
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const auto found = options_.find(name);
      if (found == options_.end()) {
        errors_.push_back("undefined option: --" + name);
        continue;
      }
      if (equals != std::string::npos) {
        SetValue(name, found->second, arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        SetValue(name, found->second, args[++i]);
      } else {
        errors_.push_back("option needs value: --" + name);
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      for (size_t k = 1; k < arg.size(); ++k) errors_.push_back(std::string("undefined short option: -") + arg[k]);
    } else {
      rest_.push_back(arg);
    }
  }
  for (const auto& [name, option] : options_) {
    if (!option.set) errors_.push_back("need option: --" + name);
  }
  return errors_.empty();
}

bool Parser::Exist(std::string_view name) const { return Find(name).set; }

const Parser::Option& Parser::Find(std::string_view name) const {
  const auto found = options_.find(name);
  if (found == options_.end()) throw std::out_of_range("option not registered: --" + std::string(name));
  return found->second;
}

void Parser::SetValue(const std::string& name, Option& option, const std::string& text) {
  const bool converted = std::visit(
      [&text](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>) {
          value = text;
          return true;
        } else {
          return ConvertNumber(text, value);
        }
      },
      option.value);
  if (converted) {
    option.set = true;
  } else {
    errors_.push_back("option value is invalid: --" + name + "=" + text);
  }
}

}  // namespace cmdline
