#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/json.hpp"

// A command's failure: a plain text that reaches the page unchanged.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The named arguments of one command call, converted to the command's parameter types.
// A missing or ill-typed argument throws a CommandError naming the argument and the
// command, so a handler that reads its arguments first fails before doing anything.
class Args {
 public:
  Args(std::string command, const Json& args);

  const std::string& command() const { return command_; }

  std::string str(std::string_view name) const;
  std::optional<std::string> opt_str(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::optional<bool> opt_bool(std::string_view name) const;
  uint64_t u64(std::string_view name) const;
  std::optional<uint64_t> opt_u64(std::string_view name) const;
  std::vector<std::string> strings(std::string_view name) const;
  std::optional<std::vector<std::string>> opt_strings(std::string_view name) const;
  std::map<std::string, std::string> string_map(std::string_view name) const;
  std::optional<std::map<std::string, std::string>> opt_string_map(std::string_view name) const;

 private:
  const Json* find(std::string_view name) const;
  const Json& require(std::string_view name) const;
  [[noreturn]] void ill_typed(std::string_view name, std::string_view expected) const;

  std::string command_;
  Json args_;
};
