#include "os/html.hpp"

#include <functional>

namespace html {
namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Visits the elements below `node` in document order until `visit` returns false.
bool walk(const GumboNode* node, const std::function<bool(const GumboNode*)>& visit) {
  const GumboVector* children = nullptr;
  if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
    children = &node->v.element.children;
  } else if (node->type == GUMBO_NODE_DOCUMENT) {
    children = &node->v.document.children;
  } else {
    return true;
  }
  for (unsigned i = 0; i < children->length; ++i) {
    auto* child = static_cast<const GumboNode*>(children->data[i]);
    if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE) continue;
    if (!visit(child) || !walk(child, visit)) return false;
  }
  return true;
}

void collect_text(const GumboNode* node, std::string& out) {
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      out += node->v.text.text;
      return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      for (unsigned i = 0; i < node->v.element.children.length; ++i) {
        collect_text(static_cast<const GumboNode*>(node->v.element.children.data[i]), out);
      }
      return;
    case GUMBO_NODE_DOCUMENT:
      for (unsigned i = 0; i < node->v.document.children.length; ++i) {
        collect_text(static_cast<const GumboNode*>(node->v.document.children.data[i]), out);
      }
      return;
    default:
      return;
  }
}

}  // namespace

Document::Document(std::string_view source) : source_(source) {
  output_ = gumbo_parse_with_options(&kGumboDefaultOptions, source_.data(), source_.size());
}

Document::~Document() {
  gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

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
  collect_text(node, out);
  return out;
}

}  // namespace html
