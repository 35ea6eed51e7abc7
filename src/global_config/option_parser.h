#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cmdline {

// A parser for long options that take a value: "--name=value" or "--name value". Every option
// is required and starts with its type's zero value; whether it was given is told by Exist,
// never by its value. Nothing on the command line makes parsing fail: unknown options, missing
// values and values that do not convert are recorded in errors() and leave the option as it was.
class Parser {
 public:
  // The value types an option can have: a signed 32-bit number, an unsigned 64-bit number, a text.
  using Value = std::variant<int32_t, uint64_t, std::string>;

  // Registers "--name" with a value of type T (one of the Value alternatives).
  template <typename T>
  void Add(const std::string& name) {
    options_[name] = Option{T{}, false};
  }

  // Parses an argument vector whose first element is the program path. Returns whether nothing
  // was recorded as an error.
  bool Parse(const std::vector<std::string>& args);

  // Whether the option was given with a value that converted.
  bool Exist(std::string_view name) const;

  // The option's value; its zero value when it was not given. Throws std::out_of_range for a
  // name that was never registered and std::bad_variant_access for the wrong type.
  template <typename T>
  const T& Get(std::string_view name) const {
    return std::get<T>(Find(name).value);
  }

  // What parsing recorded: unknown options, missing or invalid values, options not given.
  const std::vector<std::string>& errors() const { return errors_; }
  // The ordinary arguments, which no option took as its value.
  const std::vector<std::string>& rest() const { return rest_; }

 private:
  struct Option {
    Value value;
    bool set = false;
  };

  const Option& Find(std::string_view name) const;
  void SetValue(const std::string& name, Option& option, const std::string& text);

  std::map<std::string, Option, std::less<>> options_;
  std::vector<std::string> errors_;
  std::vector<std::string> rest_;
};

}  // namespace cmdline
