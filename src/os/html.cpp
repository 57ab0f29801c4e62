#include "os/html.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

namespace html {

// Every block gumbo allocates, linked so that a parse given up halfway can still be freed,
// with the live total checked against the memory budget and the clock against the time
// budget. Giving up jumps straight out of the parser: gumbo is C and keeps all of its
// state in these blocks and on its own stack frames.
struct ParseArena {
  struct alignas(16) Header {
    Header* prev;
    Header* next;
    size_t size;
  };
  Header head{&head, &head, 0};
  size_t live = 0;
  unsigned calls = 0;
  std::chrono::steady_clock::time_point deadline;
  std::jmp_buf escape;

  ~ParseArena() {
    for (Header* h = head.next; h != &head;) {
      Header* next = h->next;
      std::free(h);
      h = next;
    }
  }

  static void* allocate(void* self, size_t size) {
    auto* a = static_cast<ParseArena*>(self);
    // The clock is read now and then only: on some machines reading it costs a system call.
    bool late = (++a->calls & 1023) == 0 && std::chrono::steady_clock::now() > a->deadline;
    if (late || size > kMaxParseBytes - a->live) std::longjmp(a->escape, 1);
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h) std::longjmp(a->escape, 1);
    h->size = size;
    h->prev = &a->head;
    h->next = a->head.next;
    a->head.next->prev = h;
    a->head.next = h;
    a->live += size;
    return h + 1;
  }

  static void release(void* self, void* block) {
    if (!block) return;
    auto* a = static_cast<ParseArena*>(self);
    Header* h = static_cast<Header*>(block) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    a->live -= h->size;
    std::free(h);
  }
};

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

// Visits the elements below `node` in document order until `visit` returns false. Without
// recursion: a page may nest as deep as it likes.
void walk(const GumboNode* node, const std::function<bool(const GumboNode*)>& visit) {
  std::vector<const GumboNode*> todo;
  auto push_children = [&](const GumboNode* n) {
    const GumboVector* children = children_of(n);
    if (!children) return;
    for (unsigned i = children->length; i-- > 0;) {
      auto* child = static_cast<const GumboNode*>(children->data[i]);
      if (child->type == GUMBO_NODE_ELEMENT || child->type == GUMBO_NODE_TEMPLATE) todo.push_back(child);
    }
  };
  push_children(node);
  while (!todo.empty()) {
    const GumboNode* n = todo.back();
    todo.pop_back();
    if (!visit(n)) return;
    push_children(n);
  }
}

// Elements without content.
constexpr std::string_view kVoid[] = {"area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
                                      "frame", "hr",    "image",    "img",     "input", "keygen", "link",
                                      "meta",  "param", "source",   "track",   "wbr"};
// Elements whose end tag may be left out: the next one of their kind closes them.
constexpr std::string_view kOptionalEnd[] = {"p",   "li", "dt",       "dd",      "option", "optgroup", "tr",
                                             "td",  "th", "thead",    "tbody",   "tfoot",  "rb",       "rt",
                                             "rtc", "rp", "colgroup", "caption", "html",   "head",     "body"};
// Elements whose content is text up to their end tag.
constexpr std::string_view kRawText[] = {"script", "style",   "textarea", "title",   "xmp",
                                         "iframe", "noembed", "noframes", "noscript"};

template <size_t N>
bool one_of(std::string_view name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool ascii_iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

size_t estimated_nesting(std::string_view s) {
  size_t depth = 0, deepest = 0, foreign = 0, i = 0;
  const size_t n = s.size();
  while ((i = s.find('<', i)) != std::string_view::npos) {
    if (s.compare(i, 4, "<!--") == 0) {
      size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    size_t j = i + 1;
    bool closing = j < n && s[j] == '/';
    if (closing) ++j;
    if (j >= n || !((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) {
      i = j;
      continue;
    }
    size_t k = j;
    while (k < n && !is_ascii_space(s[k]) && s[k] != '/' && s[k] != '>') ++k;
    std::string lower(s.substr(j, std::min<size_t>(k - j, 16)));
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::string_view name = k - j > 16 ? std::string_view("-") : std::string_view(lower);
    size_t close = s.find('>', k);
    if (close == std::string_view::npos) break;
    i = close + 1;
    if (one_of(name, kVoid) || one_of(name, kOptionalEnd)) continue;
    if (closing) {
      if (depth) --depth;
      if (foreign && (name == "svg" || name == "math")) --foreign;
      continue;
    }
    // Only inside SVG or MathML does "/>" close an element; elsewhere it is ignored.
    if (foreign && s[close - 1] == '/') continue;
    if (name == "plaintext") break;
    if (name == "svg" || name == "math") ++foreign;
    deepest = std::max(deepest, ++depth);
    if (one_of(name, kRawText)) {
      // Until the matching end tag, everything is text.
      size_t end = i;
      while ((end = s.find("</", end)) != std::string_view::npos &&
             !ascii_iequals(s.substr(end + 2, name.size()), name)) {
        end += 2;
      }
      if (end == std::string_view::npos) break;
      i = end;
    }
  }
  return deepest;
}

Document::Document(std::string_view source) : source_(source), output_(nullptr), arena_(new ParseArena) {
  if (estimated_nesting(source_) > kMaxNesting) throw TooComplex();
  GumboOptions options = kGumboDefaultOptions;
  // Each recorded error keeps a copy of the whole stack of open elements.
  options.max_errors = 0;
  options.allocator = &ParseArena::allocate;
  options.deallocator = &ParseArena::release;
  options.userdata = arena_.get();
  arena_->deadline = std::chrono::steady_clock::now() + kMaxParseTime;
  if (setjmp(arena_->escape) == 0) {
    output_ = gumbo_parse_with_options(&options, source_.data(), source_.size());
  }
  if (!output_) throw TooComplex();  // the arena frees what the parse left
}

// The arena frees the whole tree at once, where gumbo would recurse through it.
Document::~Document() = default;

Selector::Selector(std::string_view text) {
  size_t dot = text.find('.');
  tag_ = std::string(text.substr(0, dot));
  while (dot != std::string_view::npos) {
    size_t next = text.find('.', dot + 1);
    classes_.emplace_back(text.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1));
    dot = next;
  }
}

bool Selector::matches(const GumboNode* node) const {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
  if (!tag_.empty() && tag_name(node) != tag_) return false;
  for (const auto& c : classes_) {
    if (!has_class(node, c)) return false;
  }
  return true;
}

const GumboNode* select_first(const GumboNode* scope, const Selector& selector) {
  const GumboNode* found = nullptr;
  walk(scope, [&](const GumboNode* n) {
    if (selector.matches(n)) found = n;
    return found == nullptr;
  });
  return found;
}

std::vector<const GumboNode*> select_all(const GumboNode* scope, const Selector& selector) {
  std::vector<const GumboNode*> found;
  walk(scope, [&](const GumboNode* n) {
    if (selector.matches(n)) found.push_back(n);
    return true;
  });
  return found;
}

std::string_view tag_name(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return {};
  if (node->v.element.tag == GUMBO_TAG_UNKNOWN) return {};
  return gumbo_normalized_tagname(node->v.element.tag);
}

std::string attribute(const GumboNode* node, const char* name) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return {};
  const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
  return attr ? attr->value : "";
}

bool has_class(const GumboNode* node, std::string_view name) {
  std::string classes = attribute(node, "class");
  size_t i = 0;
  while (i < classes.size()) {
    while (i < classes.size() && is_ascii_space(classes[i])) ++i;
    size_t start = i;
    while (i < classes.size() && !is_ascii_space(classes[i])) ++i;
    if (i > start && std::string_view(classes).substr(start, i - start) == name) return true;
  }
  return false;
}

std::string text(const GumboNode* node) {
  std::string out;
  std::vector<const GumboNode*> todo{node};
  while (!todo.empty()) {
    const GumboNode* n = todo.back();
    todo.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      out += n->v.text.text;
    } else if (const GumboVector* children = children_of(n)) {
      for (unsigned i = children->length; i-- > 0;) todo.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
  }
  return out;
}

}  // namespace html
