#pragma once
#include <optional>
#include <string>
#include <vector>

struct Options {
  std::string data_dir;     // where the web view keeps local storage and IndexedDB
  bool dev = false;         // load the front end from the development server
  bool automation = false;  // let WebKitWebDriver drive the main window
};

// Parses the command line; returns an error text for an unknown or malformed flag. --dev
// and --automation are refused unless `dev_flags` (development and test builds only: a
// release never loads the development server nor lets itself be driven).
std::optional<std::string> parse_options(const std::vector<std::string>& argv, Options& out, bool dev_flags);
