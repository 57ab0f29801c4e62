/*
 * Exercises Args, the typed reader over a command's JSON arguments. Each accessor converts one
 * named field or throws a CommandError whose text names the argument and the command. make builds
 * Args for the command shell_run from JSON text. failure turns a thrown CommandError into its
 * message so cases can compare texts.
 */
#include "bridge/args.hpp"

#include <gtest/gtest.h>

namespace {

Args make(const char* json) {
  return Args("shell_run", Json::parse(json));
}

std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const CommandError& e) {
    return e.what();
  }
  // Empty means nothing was thrown. Any other exception type escapes and fails the test.
  return "";
}

TEST(Args, ConvertsEachSupportedType) {
  Args a = make(R"({"s":"x","b":true,"n":42,"f":3.0,"l":["a","b"],"m":{"K":"v"}})");
  EXPECT_EQ(a.str("s"), "x");
  EXPECT_TRUE(a.boolean("b"));
  EXPECT_EQ(a.u64("n"), 42u);
  // A number with no fractional part is accepted as an integer, so 3.0 reads as 3; 2.5 is refused
  // below.
  EXPECT_EQ(a.u64("f"), 3u);
  EXPECT_EQ(a.strings("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.string_map("m").at("K"), "v");
}

// The page's JSON escapes a NUL as \u0000: the text keeps it, so later checks can see it.
TEST(Args, TextKeepsEmbeddedNul) {
  Args a = make(R"({"id":"a\u0000x","v":"\u0000"})");
  // The length argument keeps the NUL, which a plain literal would stop at.
  EXPECT_EQ(a.str("id"), std::string("a\0x", 3));
  EXPECT_EQ(a.opt_str("v"), std::string(1, '\0'));
}

TEST(Args, OptionalAcceptsMissingAndNull) {
  Args a = make(R"({"glob":null})");
  // An explicit null reads like a missing key: an empty optional, not an error.
  EXPECT_FALSE(a.opt_str("glob").has_value());
  EXPECT_FALSE(a.opt_str("absent").has_value());
  EXPECT_FALSE(a.opt_u64("absent").has_value());
  EXPECT_FALSE(a.opt_strings("absent").has_value());
  EXPECT_FALSE(a.opt_string_map("absent").has_value());
  EXPECT_FALSE(a.opt_bool("absent").has_value());
}

TEST(Args, NullArgumentsObjectIsEmpty) {
  // A null arguments object is accepted as empty, unlike the array and text refused at the end.
  Args a("system_info", Json(nullptr));
  EXPECT_FALSE(a.opt_str("x").has_value());
  EXPECT_NE(failure([&] { a.str("x"); }).find("argument manquant « x »"), std::string::npos);
}

struct Refusal {
  const char* json;
  std::function<void(const Args&)> read;
  const char* expected;
};

TEST(Args, RefusesIllTypedValuesNamingArgumentAndCommand) {
  // Each case pairs JSON with the accessor that must refuse it and a fragment of the expected
  // text. 1e30 is beyond what a u64 holds, and the text "true" is not a boolean.
  const Refusal cases[] = {
      {R"({"timeoutMs":-1})", [](const Args& a) { a.u64("timeoutMs"); }, "entier positif ou nul"},
      {R"({"timeoutMs":2.5})", [](const Args& a) { a.u64("timeoutMs"); }, "entier positif ou nul"},
      {R"({"timeoutMs":"100"})", [](const Args& a) { a.u64("timeoutMs"); }, "entier positif ou nul"},
      {R"({"timeoutMs":true})", [](const Args& a) { a.u64("timeoutMs"); }, "entier positif ou nul"},
      {R"({"timeoutMs":1e30})", [](const Args& a) { a.u64("timeoutMs"); }, "entier positif ou nul"},
      {R"({"command":5})", [](const Args& a) { a.str("command"); }, "texte attendu"},
      {R"({"command":["ls"]})", [](const Args& a) { a.str("command"); }, "texte attendu"},
      {R"({"flag":"true"})", [](const Args& a) { a.boolean("flag"); }, "booléen attendu"},
      {R"({"flag":1})", [](const Args& a) { a.opt_bool("flag"); }, "booléen attendu"},
      {R"({"args":["a",1]})", [](const Args& a) { a.strings("args"); }, "liste de textes attendu"},
      {R"({"args":"a b"})", [](const Args& a) { a.strings("args"); }, "liste de textes attendu"},
      {R"({"env":{"A":1}})", [](const Args& a) { a.string_map("env"); }, "table de textes attendu"},
      {R"({"env":["A"]})", [](const Args& a) { a.opt_string_map("env"); }, "table de textes attendu"},
  };
  for (const auto& c : cases) {
    Args a = make(c.json);
    std::string text = failure([&] { c.read(a); });
    // The message must hold all three: the specific fragment, the command name and the general
    // prefix.
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.json << " → " << text;
    EXPECT_NE(text.find("shell_run"), std::string::npos) << text;
    EXPECT_NE(text.find("argument invalide"), std::string::npos) << text;
  }
}

TEST(Args, MissingRequiredArgumentIsNamed) {
  Args a = make(R"({"root":"/tmp","command":"ls","runId":"r"})");
  // The whole text of a missing-argument error, compared exactly.
  EXPECT_EQ(failure([&] { a.u64("timeoutMs"); }), "argument manquant « timeoutMs » pour la commande shell_run");
}

TEST(Args, RefusesNonObjectArguments) {
  // The constructor itself checks that the arguments form an object, before any accessor runs.
  EXPECT_NE(failure([] { Args("fs_exists", Json::array({1})); }).find("objet"), std::string::npos);
  EXPECT_NE(failure([] { Args("fs_exists", Json("x")); }).find("fs_exists"), std::string::npos);
}

}  // namespace
