#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the machine is made of, read from Linux sources (/proc, /sys, /etc) and from
// nvidia-smi. The parsers take the sources' text so they can be tried on recorded samples.
namespace sysinfo {

struct Cpu {
  std::string name;  // first processor's model name, trimmed
  uint64_t threads = 0;
  uint64_t cores = 0;  // physical cores; the logical count when they cannot be told
};

struct Memory {
  uint64_t total_kb = 0;
  uint64_t available_kb = 0;
};

struct Gpu {
  std::string name;
  uint64_t vram_mb = 0;
};

// A graphics adapter found under /sys/class/drm.
struct Adapter {
  uint32_t vendor = 0;
  uint32_t device = 0;
  uint64_t vram_bytes = 0;  // 0 when the driver does not say
};

struct Mount {
  std::string point;
  std::string source;
};

// PRETTY_NAME from os-release; "linux" when there is none.
std::string os_name(std::string_view os_release);
Cpu parse_cpuinfo(std::string_view cpuinfo);
Memory parse_meminfo(std::string_view meminfo);
// Lines of `nvidia-smi --query-gpu=name,memory.total --format=csv,noheader,nounits`.
std::vector<Gpu> parse_nvidia_smi(std::string_view output);
// The display adapters under a /sys/class/drm folder (cardN entries with a PCI device).
std::vector<Adapter> drm_adapters(const std::string& drm_dir);
// "Vendor Device" from the PCI ids database's text; "PCI vvvv:dddd" for unknown ids.
std::string pci_name(std::string_view pci_ids, uint32_t vendor, uint32_t device);
// The NVIDIA tool's adapters first, then the others, without the software, remote and
// virtual adapters and without a name already listed (ASCII case ignored). NVIDIA adapters
// found by both sources are listed once, from the NVIDIA tool.
std::vector<Gpu> merge_gpus(const std::vector<Gpu>& nvidia, const std::vector<std::pair<Adapter, std::string>>& others);
// The mounts listed in /proc/self/mounts (octal escapes undone).
std::vector<Mount> parse_mounts(std::string_view mounts);
// Free bytes of the volume holding `home`: the mount with the longest mount point that
// begins the home path (by whole components); without one, the largest free space of all;
// 0 without any. free_bytes returns nullopt for a mount it cannot measure.
uint64_t disk_free_for(const std::string& home, const std::vector<Mount>& mounts,
                       const std::function<std::optional<uint64_t>(const std::string&)>& free_bytes);

// Reads a whole (small) file; empty when it cannot.
std::string read_text(const std::string& path);

}  // namespace sysinfo
