/*
 * Turns the text of system files and tool output into CPU, memory, GPU and disk figures. Most
 * functions take text already read and only parse it, so any string can be fed to them; read_text,
 * drm_adapters and the free_bytes callback of disk_free_for are where the system is touched. GPU
 * data comes in stages: drm_adapters lists PCI vendor and device ids, pci_name names each from
 * pci.ids text, and merge_gpus joins those names with the list parsed from nvidia-smi output.
 * Mount entries from parse_mounts feed disk_free_for, which picks the file system holding the home
 * directory.
 */
#include "os/sysinfo.hpp"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "os/paths.hpp"

namespace sysinfo {
namespace {

// Strips spaces, tabs and line endings from both ends; an all-blank string gives an empty view.
std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Calls f(line) for each line of text.
template <typename F>
void each_line(std::string_view text, F f) {
  // A trailing "\n" yields no empty last line, while "a\n\nb" gives "a", "" and "b".
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    f(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

// After trimming, accepts only digits of the base, with a leading "+" in base 10 or "0x" in base
// 16; anything else, an empty string or a value past 64 bits gives nullopt.
std::optional<uint64_t> parse_u64(std::string_view s, int base = 10) {
  s = trim(s);
  if (base == 10 && !s.empty() && s[0] == '+') s.remove_prefix(1);
  if (base == 16 && (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)) s.remove_prefix(2);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // v * base + d stays within 64 bits exactly when v <= (UINT64_MAX - d) / base, so
    // "18446744073709551616" is rejected at its last digit.
    if (v > (UINT64_MAX - d) / base) return std::nullopt;
    v = v * base + d;
  }
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file reads as "", which parse_u64 turns into no value.
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string os_name(std::string_view os_release) {
  std::string name;
  each_line(os_release, [&](std::string_view line) {
    line = trim(line);
    // Each PRETTY_NAME line replaces the name found so far, so the last one wins.
    if (line.rfind("PRETTY_NAME=", 0) != 0) return;
    std::string_view v = trim(line.substr(12));
    // Strips one pair of matching outer single or double quotes.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      // A backslash is dropped and the character after it kept, so \" becomes ".
      if (v[i] == '\\' && i + 1 < v.size()) ++i;  // shell-style escapes
      out += v[i];
    }
    name = out;
  });
  return name.empty() ? "linux" : name;
}

Cpu parse_cpuinfo(std::string_view cpuinfo) {
  Cpu cpu;
  std::set<std::pair<std::string, std::string>> cores;  // (physical id, core id)
  std::string physical, core;
  bool core_ids_everywhere = true;
  // Runs when the next processor block starts and once after the last; one block without a core id
  // turns core counting off for the whole text.
  auto end_processor = [&] {
    if (core.empty())
      core_ids_everywhere = false;
    else
      cores.insert({physical, core});
    physical.clear();
    core.clear();
  };
  bool in_processor = false;
  each_line(cpuinfo, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (key == "processor") {
      if (in_processor) end_processor();
      in_processor = true;
      // Threads count the processor lines, one per logical CPU.
      ++cpu.threads;
    } else if ((key == "model name" || key == "Model" || key == "cpu model") && cpu.name.empty()) {
      cpu.name = std::string(value);
    } else if (key == "physical id") {
      physical = std::string(value);
    } else if (key == "core id") {
      core = std::string(value);
    }
  });
  if (in_processor) end_processor();
  // Two blocks with physical id 0 and core id 0 give 1 core and 2 threads; when any block lacks a
  // core id, cores falls back to the thread count.
  cpu.cores = core_ids_everywhere && !cores.empty() ? cores.size() : cpu.threads;
  return cpu;
}

Memory parse_meminfo(std::string_view meminfo) {
  Memory m;
  each_line(meminfo, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1));
    // "MemTotal:       16384 kB" gives key MemTotal and value 16384; the key is compared
    // untrimmed.
    if (value.size() > 3 && value.substr(value.size() - 3) == " kB") value.remove_suffix(3);
    auto v = parse_u64(value);
    if (!v) return;
    if (key == "MemTotal") m.total_kb = *v;
    if (key == "MemAvailable") m.available_kb = *v;
  });
  return m;
}

std::vector<Gpu> parse_nvidia_smi(std::string_view output) {
  std::vector<Gpu> gpus;
  each_line(output, [&](std::string_view line) {
    // Splits at the last comma so a name holding commas stays whole: "A, B, 8192" gives name "A,
    // B" and 8192. Lines whose last field is not a number, such as a header, are skipped.
    size_t comma = line.rfind(',');
    if (comma == std::string_view::npos) return;
    auto mb = parse_u64(line.substr(comma + 1));
    if (!mb) return;
    gpus.push_back({std::string(trim(line.substr(0, comma))), *mb});
  });
  return gpus;
}

std::vector<Adapter> drm_adapters(const std::string& drm_dir) {
  std::vector<std::string> cards;
  if (DIR* d = ::opendir(drm_dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // Only "card" followed by digits; connector entries such as card0-HDMI-A-1 fail the digit
      // test.
      if (name.rfind("card", 0) == 0 && name.size() > 4 &&
          std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        cards.push_back(name);
      }
    }
    ::closedir(d);
  }
  // Numeric order, so card2 comes before card10; stoul can't fail since each name passed the digit
  // test.
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return std::stoul(a.substr(4)) < std::stoul(b.substr(4));
  });
  std::vector<Adapter> out;
  for (const auto& card : cards) {
    std::string dev = drm_dir + "/" + card + "/device/";
    auto vendor = parse_u64(read_text(dev + "vendor"), 16);
    auto device = parse_u64(read_text(dev + "device"), 16);
    if (!vendor || !device) continue;  // not a PCI device (a firmware frame buffer)
    Adapter a;
    a.vendor = static_cast<uint32_t>(*vendor);
    a.device = static_cast<uint32_t>(*device);
    // A missing VRAM file gives 0.
    a.vram_bytes = parse_u64(read_text(dev + "mem_info_vram_total")).value_or(0);
    out.push_back(a);
  }
  return out;
}

std::string pci_name(std::string_view pci_ids, uint32_t vendor, uint32_t device) {
  // Four lower-case hex digits plus the terminator, the form ids take in pci.ids.
  char vid[5], did[5];
  std::snprintf(vid, sizeof vid, "%04x", vendor);
  std::snprintf(did, sizeof did, "%04x", device);
  std::string vendor_name, device_name;
  bool in_vendor = false, done = false;
  each_line(pci_ids, [&](std::string_view line) {
    if (done || line.empty() || line[0] == '#') return;
    // An unindented line is a vendor line; once the wanted vendor was entered, the next vendor
    // line ends the search, since its devices lie only in the lines between.
    if (line[0] != '\t') {
      if (in_vendor) {
        done = true;
        return;
      }
      // A vendor line is the four-digit id, spaces, then the name, so the name starts after the
      // fifth character once trimmed.
      if (line.size() > 6 && line.substr(0, 4) == vid && line[4] == ' ') {
        in_vendor = true;
        vendor_name = std::string(trim(line.substr(5)));
      }
      if (line.rfind("C ", 0) == 0) done = true;  // the device classes come after all vendors
      return;
    }
    // Device lines carry one tab; lines with two tabs are subsystems and are skipped.
    if (in_vendor && line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == did && line[5] == ' ') {
      device_name = std::string(trim(line.substr(6)));
      done = true;
    }
  });
  // Fallbacks: "PCI 1234:5678" when the vendor is not found, the vendor name with "device 5678"
  // when only the device is missing.
  if (vendor_name.empty()) return std::string("PCI ") + vid + ":" + did;
  if (device_name.empty()) return vendor_name + " " + std::string("device ") + did;
  return vendor_name + " " + device_name;
}

std::vector<Gpu> merge_gpus(const std::vector<Gpu>& nvidia,
                            const std::vector<std::pair<Adapter, std::string>>& others) {
  constexpr uint32_t kNvidia = 0x10de;
  std::vector<Gpu> out = nvidia;
  for (const auto& [adapter, name] : others) {
    // When nvidia-smi listed any GPU its entries stand for the NVIDIA adapters, so those are not
    // added a second time.
    if (adapter.vendor == kNvidia && !nvidia.empty()) continue;
    // Adapters whose names hold these words are skipped.
    if (name.find("Basic Render") != std::string::npos || name.find("Remote Display") != std::string::npos ||
        name.find("Virtual") != std::string::npos) {
      continue;
    }
    // A name already listed, ignoring ASCII case, is not added twice.
    bool listed = std::any_of(out.begin(), out.end(), [&](const Gpu& g) { return iequals(g.name, name); });
    // VRAM bytes to MiB, the unit of the nvidia-smi figures: 8589934592 bytes gives 8192.
    if (!listed) out.push_back({name, adapter.vram_bytes / 1048576});
  }
  return out;
}

std::vector<Mount> parse_mounts(std::string_view mounts) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  auto unescape = [&](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      // A backslash and three octal digits form one byte: "\040" gives 4 * 8 = 32, a space.
      if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
        out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
        i += 3;
      } else {
        out += s[i];
      }
    }
    return out;
  };
  std::vector<Mount> out;
  each_line(mounts, [&](std::string_view line) {
    size_t a = line.find(' ');
    if (a == std::string_view::npos) return;
    size_t b = line.find(' ', a + 1);
    if (b == std::string_view::npos) return;
    // Fields are space-separated, source first and mount point second; only these two are kept,
    // each unescaped.
    out.push_back({unescape(line.substr(a + 1, b - a - 1)), unescape(line.substr(0, a))});
  });
  return out;
}

uint64_t disk_free_for(const std::string& home, const std::vector<Mount>& mounts,
                       const std::function<std::optional<uint64_t>(const std::string&)>& free_bytes) {
  const Mount* best = nullptr;
  if (!home.empty()) {
    for (const auto& m : mounts) {
      // The longest mount point for which is_within holds wins; with ">=" a later entry of equal
      // length replaces an earlier one, so the last mount over the same point counts.
      if (os_paths::is_within(home, m.point) && (!best || m.point.size() >= best->point.size())) best = &m;
    }
  }
  if (best) {
    if (auto f = free_bytes(best->point)) return *f;
  }
  uint64_t largest = 0;
  // When home is empty, lies on no listed mount, or its file system gives no figure, the largest
  // free space of any mount is returned, 0 when none answers.
  for (const auto& m : mounts) largest = std::max(largest, free_bytes(m.point).value_or(0));
  return largest;
}

}  // namespace sysinfo
