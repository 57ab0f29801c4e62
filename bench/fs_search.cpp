// Compares the workspace search commands with ripgrep and fd on a large real tree made of
// copies of /usr/include and /usr/share/doc. Prints times and ratios.
//
//   bench_fs_search [tree-folder]   (default: a fresh folder under /tmp, removed at the end)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/fs.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The folders that the walker prunes by name, for the other tools.
const char* kSkipped[] = {"node_modules", ".git",     "dist",        "build", "target",       ".next",
                          ".turbo",       ".cache",   ".venv",       "venv",  "__pycache__",  ".idea",
                          ".vscode",      "coverage", ".svelte-kit", "out",   ".parcel-cache"};

// Wraps s in single quotes for /bin/sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen), so a path such as it's becomes 'it'\''s' and reaches the tool as one argument.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Best of `runs` wall times, in milliseconds.
double best_ms(int runs, const std::function<void()>& f) {
  // Starting at 1e18 lets the first run always replace it; with runs at 0 the caller gets 1e18
  // back.
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    // Only the fastest run counts, which drops runs slowed by cache misses or scheduling noise.
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// Counts newline bytes in the command's standard output and gives 0 if popen fails; stderr is not
// read here, so callers append 2>/dev/null themselves.
size_t lines_of(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return 0;
  size_t n = 0;
  int c;
  while ((c = fgetc(p)) != EOF) n += c == '\n';
  ::pclose(p);
  return n;
}

// Both streams go to /dev/null so only the time is measured; only a failure to start the shell
// (system returning -1) is reported, never the tool's own exit status.
void run_quiet(const std::string& command) {
  if (std::system((command + " > /dev/null 2>&1").c_str()) == -1) perror("system");
}

}  // namespace

int main(int argc, char** argv) {
  std::string tree = argc > 1 ? argv[1] : "";
  // own marks a tree this program made and must delete at the end; a folder given on the command
  // line is never removed.
  bool own = tree.empty();
  if (own) {
    // mkdtemp overwrites the six X in place, so the template has to be a writable array rather
    // than a string literal.
    char tmpl[] = "/tmp/skerrow-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    tree = tmpl;
    printf("copying /usr/include and /usr/share/doc into %s ...\n", tree.c_str());
    // One shell runs both copies, and && starts the second only if the first succeeded; -a keeps
    // symlinks and modes as they are.
    run_quiet("cp -a /usr/include " + quote(tree + "/include") + " && cp -a /usr/share/doc " + quote(tree + "/doc"));
  }
  size_t files = 0;
  uintmax_t bytes = 0;
  // Without an error_code this iterator throws on an unreadable folder, and nothing here catches
  // it.
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
    // is_regular_file follows symlinks, so the is_symlink test keeps a link to a file from being
    // counted as a second file.
    if (e.is_regular_file() && !e.is_symlink()) {
      ++files;
      bytes += e.file_size();
    }
  }
  printf("tree: %zu files, %.1f MiB\n\n", files, bytes / 1048576.0);

  // Turns the one skip list into rg negated globs (-g '!name') and fd excludes (-E 'name'), so all
  // three walkers prune the same folders.
  std::string excludes_rg, excludes_fd;
  for (const char* s : kSkipped) {
    excludes_rg += std::string(" -g '!") + s + "'";
    excludes_fd += std::string(" -E '") + s + "'";
  }
  // --no-config keeps a user's ripgrep configuration from changing the options, and --max-filesize
  // 2M makes rg skip files above 2 MiB.
  const std::string rg = "rg --no-config --max-filesize 2M -n" + excludes_rg;
  const int runs = 5;

  // ci defaults to false, so only the entry that sets it searches without regard to case.
  struct Grep {
    const char* label;
    std::string pattern;
    bool fixed;
    bool ci = false;
  };
  const Grep greps[] = {
      {"literal, no match", "Skerrow_not_there", true},
      {"literal", "PTHREAD_MUTEX_INITIALIZER", true},
      {"regex", "[A-Z]+_MAX_[A-Z]+LEN\\b", false},
      {"regex, many lines", "fn\\s+\\w+\\(", false},
      {"regex, any case", "[A-Z]+_MAX_[A-Z]+LEN\\b", false, true},
  };
  printf("%-20s %10s %10s %10s %8s %8s %12s\n", "fs_grep", "ours ms", "rg -j1 ms", "rg ms", "vs -j1", "vs rg",
         "lines us/rg");
  for (const auto& g : greps) {
    Json result;
    // Each call overwrites result, so after timing it holds the last run's matches for the count
    // column; std::nullopt and 2000 go to grep unchanged.
    auto ours = [&] { result = fs_commands::grep(tree, g.pattern, std::nullopt, g.ci, 2000); };
    ours();  // warm the page cache
    double t_ours = best_ms(runs, ours);
    std::string cmd = rg + (g.fixed ? " -F" : "") + (g.ci ? " -i" : "") + " -e " + quote(g.pattern) + " " + quote(tree);
    // One untimed rg run before timing, as ours() had, so both tools start with the tree in the
    // page cache.
    run_quiet(cmd);
    // -j1 holds rg to one thread, which gives a single-threaded baseline next to its default
    // parallel run.
    double t_rg1 = best_ms(runs, [&] { run_quiet(cmd + " -j1"); });
    double t_rg = best_ms(runs, [&] { run_quiet(cmd); });
    size_t rg_lines = lines_of(cmd + " 2>/dev/null");
    // A ratio above 1.00x means ours took longer than the tool in that column.
    printf("%-20s %10.1f %10.1f %10.1f %7.2fx %7.2fx %5zu/%-5zu\n", g.label, t_ours, t_rg1, t_rg, t_ours / t_rg1,
           t_ours / t_rg, result.size(), rg_lines);
  }

  printf("\n%-20s %10s %10s %10s %8s %8s %12s\n", "fs_glob", "ours ms", "fd -j1 ms", "fd ms", "vs -j1", "vs fd",
         "files us/fd");
  for (const char* pattern : {"*.h", "*.html"}) {
    Json result;
    auto ours = [&] { result = fs_commands::glob(tree, pattern, 1000000); };
    ours();
    double t_ours = best_ms(runs, ours);
    // -t f lists files only, -i ignores case, and --base-directory makes fd search the tree given.
    std::string cmd = "fdfind -t f -i -g " + quote(pattern) + excludes_fd + " --base-directory " + quote(tree);
    run_quiet(cmd);
    double t_fd1 = best_ms(runs, [&] { run_quiet(cmd + " -j1"); });
    double t_fd = best_ms(runs, [&] { run_quiet(cmd); });
    size_t fd_lines = lines_of(cmd + " 2>/dev/null");
    printf("%-20s %10.1f %10.1f %10.1f %7.2fx %7.2fx %5zu/%-5zu\n", pattern, t_ours, t_fd1, t_fd, t_ours / t_fd1,
           t_ours / t_fd, result.size(), fd_lines);
  }
  // Only a tree made by this run is removed.
  if (own) std::filesystem::remove_all(tree);
  return 0;
}
