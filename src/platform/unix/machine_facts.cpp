/*
 * Gathers facts about the user and the machine: account name, processor, disk serial and system
 * version. Files under /proc and /sys are found through underRoot(), whose root can be swapped
 * under a lock, while uname and the account lookup go through sysCalls(). processorFacts() joins
 * the machine name from uname with fields parsed from the first block of cpuinfo. Nothing is
 * cached between calls, and a fact that cannot be had comes back as nullopt.
 */
#include "platform/machine_facts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/no_destructor.h"
#include "platform/unix/syscalls.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Never destroyed: a worker may read a machine fact while the process exits.
NoDestructor<std::mutex> rootMutex;
NoDestructor<fs::path> factsRoot("/");

// The leading slash is dropped because joining an absolute path would discard the root: with root
// /tmp/t, /proc/cpuinfo becomes /tmp/t/proc/cpuinfo.
fs::path underRoot(std::string_view absolute) {
    std::lock_guard lock(rootMutex.get());
    return factsRoot.get() / fs::path(absolute).relative_path();
}

std::optional<std::string> readSmallFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // Copies until the stream ends instead of asking for the size first, as files under /proc
    // report a size of zero.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// The result points into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// "key : value" lines of the first processor block of /proc/cpuinfo.
std::map<std::string, std::string, std::less<>> firstCpuBlock(const std::string& text) {
    std::map<std::string, std::string, std::less<>> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (trimmed(line).empty()) {
            // Blank lines before the first field are skipped; the first one after a field ends the
            // block.
            if (!fields.empty()) break;
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // A line "cpu family : 6" is stored as "cpu family" and "6". If a key repeats within the
        // block, emplace() keeps its first value.
        fields.emplace(std::string(trimmed(std::string_view(line).substr(0, colon))),
                       std::string(trimmed(std::string_view(line).substr(colon + 1))));
    }
    return fields;
}

std::optional<unsigned long> numberField(const std::map<std::string, std::string, std::less<>>& fields,
                                         std::string_view key) {
    auto it = fields.find(key);
    if (it == fields.end() || it->second.empty()) return std::nullopt;
    char* end = nullptr;
    // strtoul() sets errno on overflow but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    unsigned long v = std::strtoul(it->second.c_str(), &end, 0);  // ARM fields are hexadecimal "0x.."
    // The whole value must be a number: "7 rev" is refused, not read as 7.
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

std::optional<std::uint16_t> architectureCode() {
    struct utsname u {};
    if (unix_sys::sysCalls().uname(&u) != 0) return std::nullopt;
    std::string_view m = u.machine;
    if (m == "x86_64") return 9;
    // "arm64" has to be matched before the next line, whose "arm" prefix would take it as well.
    if (m == "aarch64" || m == "arm64") return 12;
    if (m.starts_with("arm")) return 5;
    // Matches i386 through i686: an "i", any one character, then "86".
    if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return 0;
    return 0xFFFF;  // unknown, as the design's processor facts report it
}

// Block devices that stand for no physical disk.
bool isVirtualBlockDevice(std::string_view name) {
    // Prefixes cover the numbered names, such as loop0 and dm-1.
    for (std::string_view prefix : {"loop", "ram", "zram", "dm-", "md", "nbd", "sr", "fd"})
        if (name.starts_with(prefix)) return true;
    return false;
}

}  // namespace

void setMachineFactsRootForTesting(const fs::path& root) {
    std::lock_guard lock(rootMutex.get());
    factsRoot.get() = root.empty() ? fs::path("/") : root;
}

std::optional<std::string> uniqueUserName() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when it has no suggestion; the buffer then starts at 1024 bytes and grows
    // as needed.
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    for (;;) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        int rc = unix_sys::sysCalls().getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles and the lookup runs again until
        // it has reached 1 MiB; after that ERANGE is reported like other errors.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_name || !*found->pw_name) {
            // An account without an entry is no error to getpwuid_r(): it returns 0 and leaves
            // found null, so ENOENT is supplied here.
            unix_sys::setLastErrorFromErrno(rc != 0 ? rc : ENOENT);
            return std::nullopt;
        }
        // pw_name points into buf, which ends with this function, so the name is copied.
        return std::string(found->pw_name);
    }
}

std::optional<std::string> loginUserName() {
    // USER goes first, and a variable set to nothing is passed over. These come from the
    // environment, so the result can differ from uniqueUserName().
    for (const char* var : {"USER", "LOGNAME"}) {
        const char* v = std::getenv(var);
        if (v && *v) return std::string(v);
    }
    setLastError(kErrorNotFound);
    return std::nullopt;
}

std::optional<ProcessorFacts> processorFacts() {
    auto arch = architectureCode();
    auto text = readSmallFile(underRoot("/proc/cpuinfo"));
    if (!arch || !text) return std::nullopt;
    auto fields = firstCpuBlock(*text);
    ProcessorFacts facts;
    facts.architecture = *arch;
    // x86 kernels list "cpu family"; where it is absent or not a number, the ARM fields further
    // down are tried.
    if (auto family = numberField(fields, "cpu family")) {
        auto model = numberField(fields, "model");
        auto stepping = numberField(fields, "stepping");
        if (!model || !stepping) return std::nullopt;
        facts.level = static_cast<std::uint16_t>(*family);
        // Model in the high byte, stepping in the low one: model 158 (0x9E) and stepping 10 (0x0A)
        // give 0x9E0A.
        facts.revision = static_cast<std::uint16_t>(((*model & 0xFF) << 8) | (*stepping & 0xFF));
        return facts;
    }
    auto level = numberField(fields, "CPU architecture");
    auto variant = numberField(fields, "CPU variant");
    auto revision = numberField(fields, "CPU revision");
    if (!level || !variant || !revision) return std::nullopt;
    facts.level = static_cast<std::uint16_t>(*level);
    // The same packing for ARM: variant 0x1 and revision 2 give 0x0102.
    facts.revision = static_cast<std::uint16_t>(((*variant & 0xFF) << 8) | (*revision & 0xFF));
    return facts;
}

std::optional<std::string> firstDiskSerial() {
    const fs::path block = underRoot("/sys/block");
    std::error_code ec;
    std::vector<std::string> disks;
    // The error_code form does not throw on filesystem errors; a folder that cannot be read leaves
    // the list empty, which is reported below as not found.
    for (fs::directory_iterator it(block, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Only devices backed by hardware have a "device" link.
        if (!isVirtualBlockDevice(name) && fs::exists(it->path() / "device", ec)) disks.push_back(name);
    }
    if (disks.empty()) {
        setLastError(kErrorFileNotFound);
        return std::nullopt;
    }
    // The kernel's own naming order stands in for the drive number.
    std::sort(disks.begin(), disks.end());
    // Only the first disk is asked, in two places. With nvme0n1 and sda that is nvme0n1, and sda
    // is not tried if it has no serial file.
    for (const char* where : {"device/serial", "serial"}) {
        if (auto serial = readSmallFile(block / disks.front() / where)) {
            // sysfs ends the value with a line feed; the value itself is kept as reported.
            if (!serial->empty() && serial->back() == '\n') serial->pop_back();
            return serial;
        }
    }
    setLastError(kErrorNotFound);
    return std::nullopt;
}

std::optional<OsVersion> osVersion() {
    struct utsname u {};
    if (unix_sys::sysCalls().uname(&u) != 0) {
        unix_sys::setLastErrorFromErrno(errno);
        return std::nullopt;
    }
    // "6.1.0-18-amd64": major, minor and patch level, which stands for the build.
    unsigned long parts[3] = {0, 0, 0};
    const char* p = u.release;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        parts[i] = std::strtoul(p, &end, 10);
        // No digits where the major number belongs is a failure; for a later part it ends the
        // loop, and the parts not read stay 0.
        if (end == p) {
            if (i == 0) return std::nullopt;
            break;
        }
        p = end;
        // In the example above, parsing stops at the "-" after 6, 1 and 0, so the 18 is not used.
        // A release of just "6.1" ends here too, with patch level 0.
        if (*p != '.') break;
        ++p;
    }
    return OsVersion{static_cast<std::uint32_t>(parts[0]), static_cast<std::uint32_t>(parts[1]), 1,
                     static_cast<std::uint32_t>(parts[2])};
}

}  // namespace platform
