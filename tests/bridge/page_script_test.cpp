#include "bridge/page_script.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "../support/temp_dir.hpp"

namespace {

// Runs both bridge scripts in node, in one stand-in window whose message handler answers
// with JSON text, and returns what `probe` prints.
std::string run_in_node(bool automation, const std::string& probe,
                        const std::string& local_server = "http://127.0.0.1:11434") {
  TempDir dir;
  std::string path = dir.write("page.js",
                               "const window = new EventTarget();\n"
                               "globalThis.window = window;\n"
                               "const sent = [];\n"
                               "window.webkit = { messageHandlers: { skerrow: { postMessage(text) {\n"
                               "  sent.push(text);\n"
                               "  if (JSON.parse(text).command === 'fails') {\n"
                               "    return Promise.reject(new Error('Introuvable : x'));\n"
                               "  }\n"
                               "  return Promise.resolve('{\"stdout\":\"hi\",\"stderr\":\"\",\"code\":0}');\n"
                               "} } } };\n" +
                                   page_script::relay() + "\n" + page_script::page(automation, local_server) +
                                   "\n(async () => {\n" + probe + "\n})().catch((e) => console.log('error', e));\n");
  std::string command = "node " + path + " 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// The page learns from the host whether it runs for automation: a normal start says false.
TEST(PageScript, MatchPatternsNameTheHostWithoutItsPort) {
  const struct {
    const char* origin;
    const char* pattern;
  } cases[] = {
      {"app://localhost", "app://localhost/*"},
      {"http://127.0.0.1:1420", "http://127.0.0.1/*"},
      {"https://example.org:8443", "https://example.org/*"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_script::match_pattern(c.origin), c.pattern) << c.origin;
}

TEST(PageScript, TellsThePageWhetherItRunsForAutomation) {
  const std::string probe =
      "const h = window.__SKERROW_HOST__;\n"
      "h.automation = !h.automation;\n"
      "console.log(typeof h.invoke, h.automation);";
  EXPECT_EQ(run_in_node(false, probe), "function false\n");
  EXPECT_EQ(run_in_node(true, probe), "function true\n");
}

// The page learns the local model server's address from the host, and cannot change it.
TEST(PageScript, TellsThePageTheLocalServerAddress) {
  const std::string probe =
      "const h = window.__SKERROW_HOST__;\n"
      "h.localServer = 'http://evil.example';\n"
      "console.log(h.localServer);";
  EXPECT_EQ(run_in_node(false, probe, "http://127.0.0.1:20003"), "http://127.0.0.1:20003\n");
  EXPECT_EQ(run_in_node(false, probe, "http://127.0.0.1:1\"'"), "http://127.0.0.1:1\"'\n");
}

// A call crosses to the handler as JSON text and its answer comes back with its field
// order; an error arrives as its plain text.
TEST(PageScript, CallsCrossAsTextAndKeepFieldOrder) {
  const std::string probe =
      "const h = window.__SKERROW_HOST__;\n"
      "const r = await h.invoke('shell_run', { root: '/p', timeoutMs: 5 });\n"
      "console.log(sent[0]);\n"
      "console.log(Object.keys(r).join(','));\n"
      "console.log(await h.invoke('fails').catch((e) => typeof e + ':' + e));";
  EXPECT_EQ(run_in_node(false, probe),
            "{\"command\":\"shell_run\",\"args\":{\"root\":\"/p\",\"timeoutMs\":5}}\n"
            "stdout,stderr,code\n"
            "string:Introuvable : x\n");
}

}  // namespace
