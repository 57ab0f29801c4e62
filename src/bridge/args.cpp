/*
 * Turns one command's JSON arguments into typed C++ values. The constructor accepts an object, or
 * null as an empty object. Every getter goes through find, where an absent key and a null value
 * both count as missing, then require, which throws for a missing argument, then ill_typed, which
 * throws naming the expected type. The opt_ variants return nullopt only when the value is absent
 * or null; a present value of the wrong type still throws, as the plain getter does.
 */
#include "bridge/args.hpp"

#include <cmath>

namespace {

// Wraps the argument name in French guillemets for the error texts.
std::string quoted(std::string_view name) {
  return "« " + std::string(name) + " »";
}

}  // namespace

Args::Args(std::string command, const Json& args) : command_(std::move(command)) {
  // A command called with no arguments sends null, which is read as an empty object, so optional
  // getters simply find nothing.
  if (args.is_null()) {
    args_ = Json::object();
  } else if (args.is_object()) {
    args_ = args;
  } else {
    throw CommandError("arguments invalides pour la commande " + command_ + " : un objet est attendu");
  }
}

const Json* Args::find(std::string_view name) const {
  auto it = args_.find(std::string(name));
  // A key holding null is treated exactly like a missing key, for required and optional getters
  // alike.
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& Args::require(std::string_view name) const {
  const Json* v = find(name);
  if (!v) {
    throw CommandError("argument manquant " + quoted(name) + " pour la commande " + command_);
  }
  return *v;
}

void Args::ill_typed(std::string_view name, std::string_view expected) const {
  throw CommandError("argument invalide " + quoted(name) + " pour la commande " + command_ + " : " +
                     std::string(expected) + " attendu");
}

std::string Args::str(std::string_view name) const {
  const Json& v = require(name);
  if (!v.is_string()) ill_typed(name, "texte");
  return v.get<std::string>();
}

std::optional<std::string> Args::opt_str(std::string_view name) const {
  if (!find(name)) return std::nullopt;
  return str(name);
}

bool Args::boolean(std::string_view name) const {
  const Json& v = require(name);
  if (!v.is_boolean()) ill_typed(name, "booléen");
  return v.get<bool>();
}

std::optional<bool> Args::opt_bool(std::string_view name) const {
  if (!find(name)) return std::nullopt;
  return boolean(name);
}

uint64_t Args::u64(std::string_view name) const {
  const Json& v = require(name);
  // JSON integers may be stored signed or unsigned: the unsigned form passes as it is, and the
  // signed form passes only when it is not negative, so -1 falls through to the error.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  } else if (v.is_number_float()) {
    // The page's numbers are doubles: 3.0 is the integer 3, 2.5 is not an integer.
    double d = v.get<double>();
    // The bound is 2^64, exclusive because 2^64 itself does not fit in uint64_t; 1e20 or 2.5 is
    // refused, while 42.0 becomes 42.
    if (std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 18446744073709551616.0) {
      return static_cast<uint64_t>(d);
    }
  }
  ill_typed(name, "entier positif ou nul");
}

std::optional<uint64_t> Args::opt_u64(std::string_view name) const {
  if (!find(name)) return std::nullopt;
  return u64(name);
}

std::vector<std::string> Args::strings(std::string_view name) const {
  const Json& v = require(name);
  if (!v.is_array()) ill_typed(name, "liste de textes");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // The first non-string item fails the whole list; nothing partial is returned.
    if (!item.is_string()) ill_typed(name, "liste de textes");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> Args::opt_strings(std::string_view name) const {
  if (!find(name)) return std::nullopt;
  return strings(name);
}

std::map<std::string, std::string> Args::string_map(std::string_view name) const {
  const Json& v = require(name);
  if (!v.is_object()) ill_typed(name, "table de textes");
  std::map<std::string, std::string> out;
  // The JSON keeps keys in written order, but the std::map result holds them sorted.
  for (const auto& [key, item] : v.items()) {
    if (!item.is_string()) ill_typed(name, "table de textes");
    out.emplace(key, item.get<std::string>());
  }
  return out;
}

std::optional<std::map<std::string, std::string>> Args::opt_string_map(std::string_view name) const {
  if (!find(name)) return std::nullopt;
  return string_map(name);
}
