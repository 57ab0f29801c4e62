#pragma once
#include <gumbo.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// HTML documents through gumbo, with a matcher for the simple selectors the web commands
// use: a tag name, classes, or both ("div.result", "a.result__a", ".result__snippet", "p").
namespace html {

struct ParseArena;

// A document whose parse would take unreasonable time or memory: nesting far deeper than
// any real page, or a parse that outgrows its memory or time budget.
struct TooComplex : std::runtime_error {
  TooComplex() : std::runtime_error("document too complex to parse") {}
};

// The deepest nesting of elements accepted (browsers stop nesting at a few hundred).
inline constexpr size_t kMaxNesting = 2048;
// Bounds on one parse: the parser's live memory, and its running time.
inline constexpr size_t kMaxParseBytes = size_t(512) << 20;
inline constexpr std::chrono::milliseconds kMaxParseTime{10000};

class Document {
 public:
  // Throws TooComplex.
  explicit Document(std::string_view source);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const GumboNode* root() const { return output_->document; }

 private:
  std::string source_;  // gumbo keeps pointers into it
  GumboOutput* output_;
  std::unique_ptr<ParseArena> arena_;  // every block gumbo allocated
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

// An estimate of how deep the elements of source nest, from its tags alone: start tags of
// elements that have end tags open one level, end tags close one; elements whose end tag
// may be left out, void elements and tags self-closed inside SVG or MathML open none.
// Comments and the text of script, style and the like are skipped. Cheap, linear.
size_t estimated_nesting(std::string_view source);

}  // namespace html
