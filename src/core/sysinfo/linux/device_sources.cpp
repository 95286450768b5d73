#include "core/sysinfo/device_sources.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace corvane::sysinfo::source {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }

private:
    int fd_;
};

// A whole file, or the errno of the call that failed.
struct FileText {
    std::string text;
    int error = 0;
};

FileText readFile(const char* path) {
    const Descriptor file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.get() < 0) return {.error = errno};
    FileText result;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk, sizeof(chunk));
        if (count == 0) return result;
        if (count > 0) {
            result.text.append(chunk, static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            return {.error = errno};
        }
    }
}

// The first line of a sysfs attribute, without its line feed.
std::optional<std::string> readAttribute(const std::string& path) {
    FileText file = readFile(path.c_str());
    if (file.error != 0) return std::nullopt;
    file.text.resize(std::min(file.text.size(), file.text.find('\n')));
    return std::move(file.text);
}

// The value of the first "key : value" line of /proc/cpuinfo or "key: value" line of /proc/meminfo.
std::optional<std::string_view> procField(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.size(), text.find('\n'));
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(text.size(), end + 1));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        if (name.substr(0, name.find_last_not_of(" \t") + 1) != key) continue;
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.size(), value.find_first_not_of(' ')));
        return value;
    }
    return std::nullopt;
}

template <typename Number>
std::optional<Number> leadingNumber(std::string_view text) {
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{}) return std::nullopt;
    return number;
}

// A network interface of Ethernet type is an adapter when hardware backs it; bridges, tunnels and other virtual
// interfaces have no device, and wireless ones, though of the same link type, are another kind of adapter.
bool isEthernetAdapter(const std::string& interface) {
    std::error_code ignored;
    const std::filesystem::path entry = std::filesystem::path("/sys/class/net") / interface;
    return std::filesystem::exists(entry / "device", ignored) &&
           !std::filesystem::exists(entry / "wireless", ignored) &&
           !std::filesystem::exists(entry / "phy80211", ignored);
}

}  // namespace

std::string systemName() {
    return "Linux";
}

std::string machineId() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        FileText file = readFile(path);
        if (file.error == 0 && !machineIdText(file.text).empty()) return std::move(file.text);
    }
    return {};
}

std::optional<BiosValues> biosValues() {
    const auto manufacturer = readAttribute("/sys/class/dmi/id/sys_vendor");
    const auto family = readAttribute("/sys/class/dmi/id/product_family");
    const auto product = readAttribute("/sys/class/dmi/id/product_name");
    if (!manufacturer && !family && !product) return std::nullopt;
    return BiosValues{
        .manufacturer = manufacturer.value_or(""), .family = family.value_or(""), .product = product.value_or("")};
}

std::optional<OsVersion> osVersion() {
    utsname system{};
    if (::uname(&system) != 0) return std::nullopt;
    // A kernel release reads "major.minor.patch" followed by the distribution's own suffix.
    std::string_view release = system.release;
    unsigned parts[3] = {};
    std::size_t parsed = 0;
    for (unsigned& part : parts) {
        const auto [end, error] = std::from_chars(release.data(), release.data() + release.size(), part);
        if (error != std::errc{}) break;
        ++parsed;
        release.remove_prefix(static_cast<std::size_t>(end - release.data()));
        if (!release.starts_with('.')) break;
        release.remove_prefix(1);
    }
    if (parsed == 0) return std::nullopt;
    return OsVersion{.major = parts[0], .minor = parts[1], .build = parts[2]};
}

std::string processorArchitecture() {
    utsname system{};
    if (::uname(&system) != 0) return "unknown";
    return architectureOfMachine(system.machine);
}

std::optional<std::string> cpuName() {
    const FileText cpuinfo = readFile("/proc/cpuinfo");
    const auto name = procField(cpuinfo.text, "model name");
    if (!name) return std::nullopt;
    return std::string(*name);
}

std::optional<std::uint32_t> cpuMegahertz() {
    const FileText cpuinfo = readFile("/proc/cpuinfo");
    const auto field = procField(cpuinfo.text, "cpu MHz");
    if (!field) return std::nullopt;
    const auto megahertz = leadingNumber<double>(*field);
    if (!megahertz || !std::isfinite(*megahertz) || *megahertz < 0 || *megahertz > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(std::lround(*megahertz));
}

std::optional<std::uint64_t> logicalProcessors() {
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1) return std::nullopt;
    return static_cast<std::uint64_t>(count);
}

Sourced<std::uint64_t> installedMemoryKilobytes() {
    const FileText meminfo = readFile("/proc/meminfo");
    if (meminfo.error != 0) return {.failure = CallFailure{.call = "read /proc/meminfo", .error = meminfo.error}};
    const auto total = procField(meminfo.text, "MemTotal");
    if (!total) return {};
    return {.value = leadingNumber<std::uint64_t>(*total)};
}

Sourced<std::uint64_t> systemDiskBytes() {
    struct statvfs volume {};
    if (::statvfs("/", &volume) != 0) return {.failure = CallFailure{.call = "statvfs", .error = errno}};
    return {.value = std::uint64_t{volume.f_blocks} * volume.f_frsize};
}

// Display and input devices belong to the graphical session, which the library does not reach.
std::optional<ScreenSize> screenSize() {
    return std::nullopt;
}

std::optional<TouchInput> touchInput() {
    return std::nullopt;
}

Sourced<std::vector<std::uint8_t>> primaryEthernetAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {.failure = CallFailure{.call = "getifaddrs", .error = errno}};
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> interfaces(list, ::freeifaddrs);
    // Each interface appears once with its link-layer address, in interface order.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_hatype != ARPHRD_ETHER || !isEthernetAdapter(entry->ifa_name)) continue;
        const auto length = std::min<std::size_t>(link->sll_halen, sizeof(link->sll_addr));
        return {.value = std::vector<std::uint8_t>(link->sll_addr, link->sll_addr + length)};
    }
    return {};
}

std::optional<std::string> userLocale() {
    // The same order in which the C library picks the language of its messages.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return std::string(value);
    }
    return std::nullopt;
}

// No browser is part of the system.
Sourced<std::string> userAgent() {
    return {};
}

}  // namespace corvane::sysinfo::source
