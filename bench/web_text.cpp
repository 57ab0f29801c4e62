// Page reading speed: search-result parsing and readable-text extraction on generated
// pages, and JPEG encoding of a screen-sized picture. Prints figures only.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "commands/screen.hpp"
#include "commands/web.hpp"
#include "os/html.hpp"
#include "os/image.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Repeats one result block per index, each with an encoded link target ending in that index and
// accented text, so the parser meets entities and UTF-8.
std::string search_page(int results) {
  std::string page = "<html><body><div class=\"results\">";
  for (int i = 0; i < results; ++i) {
    page +=
        "<div class=\"result results_links web-result\"><h2 class=\"result__title\"><a class=\"result__a\" "
        "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.org%2F" +
        std::to_string(i) + "&amp;rut=x\">Résultat numéro " + std::to_string(i) +
        "</a></h2><a class=\"result__snippet\">Un extrait de résultat avec <b>quelques</b> mots.</a></div>";
  }
  return page + "</div></body></html>";
}

// Appends whole sections until the page reaches at least bytes, so it overshoots by under one
// section; a nav menu comes before the article, and sections mix headings, links, lists, a quote
// with a nested list and a pre block.
std::string article(size_t bytes) {
  std::string page = "<html><head><title>Long</title></head><body><nav><ul><li>menu</li></ul></nav><article>";
  int n = 0;
  while (page.size() < bytes) {
    page += "<h2>Partie " + std::to_string(n) + "</h2><p>Un paragraphe de texte ordinaire, avec des <em>mots</em> ";
    page += "et des liens <a href=\"#\">ici</a>.</p><ul><li>point un</li><li>point deux</li></ul>";
    page += "<blockquote>Une citation <ul><li>imbriquée</li></ul></blockquote><pre>  code();\n  encore();</pre>";
    ++n;
  }
  return page + "</article></body></html>";
}

std::string repeated(std::string_view piece, size_t bytes) {
  std::string out;
  // The loop overshoots by less than one piece, so reserving piece.size() extra avoids any
  // reallocation; e.g. "<div/>" (6 bytes) toward 102400 ends at 102402.
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Reads one page and prints how long it took and how it ended.
void read_hostile(const char* what, const std::string& page) {
  // The time covers extraction and the size conversion; only html::TooComplex is caught, so any
  // other exception ends the program.
  auto start = Clock::now();
  std::string outcome;
  try {
    outcome = std::to_string(web_commands::readable_text(page)["text"].get<std::string>().size()) + " bytes of text";
  } catch (const html::TooComplex&) {
    outcome = "refused as too complex";
  }
  std::printf("%s (%zu KB): %.1f ms, %s\n", what, page.size() / 1024, seconds_since(start) * 1000, outcome.c_str());
}

}  // namespace

int main() {
  {
    std::string page = search_page(30);
    const int rounds = 200;
    auto start = Clock::now();
    size_t found = 0;
    for (int i = 0; i < rounds; ++i) found += web_commands::parse_results(page, 20).size();
    double s = seconds_since(start);
    std::printf("search page (%zu KB, 30 results): %.3f ms per page, %zu results read\n", page.size() / 1024,
                s * 1000 / rounds, found);
  }
  // 100 KiB, 1 MiB and 8 MiB by shifts; the printed size is the page actually built, slightly
  // larger.
  for (size_t size : {size_t(100) << 10, size_t(1) << 20, size_t(8) << 20}) {
    std::string page = article(size);
    auto start = Clock::now();
    auto text = web_commands::readable_text(page)["text"].get<std::string>();
    double s = seconds_since(start);
    // MB/s is decimal: page bytes over seconds over 1e6.
    std::printf("readable text of a %zu KB article: %.1f ms (%.1f MB/s), %zu bytes of text (%.0f%% of the page)\n",
                page.size() / 1024, s * 1000, page.size() / s / 1e6, text.size(), 100.0 * text.size() / page.size());
  }
  // kb << 10 turns KiB into bytes: unclosed <div> and self-closing <div/> pages at 100 KiB, 500
  // KiB and 8 MiB.
  for (size_t kb : {100, 500, 8192}) {
    read_hostile("nested <div>", "<body>" + repeated("<div>", kb << 10));
    read_hostile("nested <div/>", "<body>" + repeated("<div/>", kb << 10));
  }
  // The deepest nesting accepted, then page after page of elements at that depth.
  const std::string deepest = "<body>" + repeated("<div>", 5 * html::kMaxNesting);
  read_hostile("2048 nested <div>, short", deepest + "<p>Au fond.</p>");
  for (size_t kb : {100, 1024, 8192}) {
    read_hostile("2048 nested <div>, then <p> blocks", deepest + repeated("<p>Un paragraphe.</p>", kb << 10));
  }
  {
    // A 2560 × 1440 capture: resize to 1920 wide, then JPEG at the capture quality.
    const int w = 2560, h = 1440;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    // i / 7680 steps once per row, since a row is 2560 × 3 bytes, so the pattern shifts from row
    // to row.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i * 7 + i / 7680) & 0xFF);
    auto picture = image::Picture::from_rgb(rgb.data(), w, h, w * 3);
    auto start = Clock::now();
    // fitted_size picks the target size, so the printed output size is whatever it returns.
    auto [fw, fh] = screen_commands::fitted_size(w, h);
    auto scaled = picture.scaled(fw, fh);
    double resize = seconds_since(start);
    start = Clock::now();
    std::string jpeg = scaled.jpeg(screen_commands::kQuality);
    double encode = seconds_since(start);
    std::string data_url = image::jpeg_data_url(jpeg);
    std::printf("screen picture %dx%d -> %dx%d: resize %.1f ms, JPEG q%d %.1f ms, data URL %zu KB\n", w, h, fw, fh,
                resize * 1000, screen_commands::kQuality, encode * 1000, data_url.size() / 1024);
  }
  return 0;
}
