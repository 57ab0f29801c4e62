#pragma once
#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

// HTML documents through gumbo, with a matcher for the simple selectors the web commands
// use: a tag name, classes, or both ("div.result", "a.result__a", ".result__snippet", "p").
namespace html {

class Document {
 public:
  explicit Document(std::string_view source);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const GumboNode* root() const { return output_->document; }

 private:
  std::string source_;  // gumbo keeps pointers into it
  GumboOutput* output_;
};

class Selector {
 public:
  explicit Selector(std::string_view text);
  bool matches(const GumboNode* node) const;

 private:
  std::string tag_;  // empty: any tag
  std::vector<std::string> classes_;
};

// Elements below `scope` (not `scope` itself) in document order.
const GumboNode* select_first(const GumboNode* scope, const Selector& selector);
std::vector<const GumboNode*> select_all(const GumboNode* scope, const Selector& selector);

// The element's lower-case tag name ("" for tags gumbo does not know).
std::string_view tag_name(const GumboNode* node);
// The attribute's value, or "" when absent.
std::string attribute(const GumboNode* node, const char* name);
// Whether one of the element's white-space separated classes is exactly `name`.
bool has_class(const GumboNode* node, std::string_view name);
// All text under the node, in document order.
std::string text(const GumboNode* node);

}  // namespace html
