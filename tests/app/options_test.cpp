/*
 * Checks parse_options against a table where each case gives an argument list, whether the
 * development-only flags are honoured, and the expected error text and dev and automation flags.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

namespace {

// --dev and --automation are honoured by development builds only; everything else parses the
// same in both kinds of build.
TEST(Options, DevFlagsOnlyInDevelopmentBuilds) {
  // One case: argv starts with the program name, and error is nullopt when parsing must succeed.
  const struct {
    std::vector<std::string> argv;
    bool dev_flags;
    std::optional<std::string> error;
    bool dev, automation;
  } cases[] = {
      {{"skerrow", "--dev"}, true, std::nullopt, true, false},
      {{"skerrow", "--automation", "--data-dir=/tmp/d"}, true, std::nullopt, false, true},
      {{"skerrow", "--dev"}, false, "option réservée aux versions de développement : --dev", false, false},
      {{"skerrow", "--data-dir=/tmp/d", "--automation"},
       false,
       "option réservée aux versions de développement : --automation",
       false,
       false},
      {{"skerrow", "--data-dir=/tmp/d"}, false, std::nullopt, false, false},
      {{"skerrow", "--verbose"}, false, "option inconnue : --verbose", false, false},
      {{"skerrow", "--verbose"}, true, "option inconnue : --verbose", false, false},
  };
  for (const auto& c : cases) {
    // A fresh Options per case, so a flag set by one case cannot carry into the next. A refused
    // flag must leave both flags false.
    Options options;
    auto error = parse_options(c.argv, options, c.dev_flags);
    // The last argument plus the build kind tells every case apart in a failure message, even
    // where two cases share an argv.
    std::string line = c.argv.back() + (c.dev_flags ? " (dev build)" : " (release build)");
    EXPECT_EQ(error, c.error) << line;
    EXPECT_EQ(options.dev, c.dev) << line;
    EXPECT_EQ(options.automation, c.automation) << line;
  }
}

}  // namespace
