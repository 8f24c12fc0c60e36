#include "platform/unix/private_group.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/no_destructor.h"
#include "platform/unix/safe_open.h"
#include "platform/unix/syscalls.h"

namespace platform::unix_sys {
namespace {

constexpr const char* kAccounts = "/etc/passwd";
constexpr const char* kGroups = "/etc/group";
constexpr const char* kSources = "/etc/nsswitch.conf";

// Calls a reentrant lookup with a buffer grown until the entry fits.
template <typename Lookup>
bool lookedUp(Lookup&& lookup) {
    std::vector<char> buffer(16384);
    for (;;) {
        const int rc = lookup(buffer);
        if (rc != ERANGE) return rc == 0;
        if (buffer.size() > (1u << 22)) return false;
        buffer.resize(buffer.size() * 2);
    }
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, FileCloser>;

// A stream of its own on one of the system's files, opened the library's one way.
Stream openStream(const char* path) {
    const int fd = openRegularFile(path, O_RDONLY | O_CLOEXEC, 0, FileRule::regular);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "r");
    if (!f) sysCalls().close(fd);
    return Stream(f);
}

// Whether the name service reads `database` only from the local files (or
// systemd's own accounts, which are never a user's group): the line
// "passwd: files systemd", say, without actions in brackets deciding more.
bool localSourcesOnly(std::string_view database) {
    Stream in = openStream(kSources);
    if (!in) return false;
    std::optional<bool> local;
    char line[1024];
    while (std::fgets(line, sizeof line, in.get())) {
        std::string_view text(line);
        text = text.substr(0, text.find('#'));
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        text.remove_prefix(start);
        if (text.substr(0, database.size()) != database) continue;
        text.remove_prefix(database.size());
        if (text.empty() || text.front() != ':') continue;
        text.remove_prefix(1);
        bool onlyLocal = true, any = false;
        for (std::size_t at = 0; at < text.size();) {
            at = text.find_first_not_of(" \t\r\n", at);
            if (at == std::string_view::npos) break;
            const auto end = std::min(text.find_first_of(" \t\r\n", at), text.size());
            const std::string_view source = text.substr(at, end - at);
            any = true;
            if (source != "files" && source != "systemd") onlyLocal = false;
            at = end;
        }
        local = onlyLocal && any;
    }
    return local.value_or(false);
}

// The accounts whose primary group `gid` is, read on a stream of this check's
// own: does one besides `owner` have it, and does any?
struct Primary {
    bool read = false;
    bool any = false;
    bool others = false;
};

Primary primaryMembers(gid_t gid, uid_t owner) {
    Primary found;
    Stream in = openStream(kAccounts);
    if (!in) return found;
    std::vector<char> buffer(65536);
    for (;;) {
        passwd entry {};
        passwd* got = nullptr;
        const int rc = ::fgetpwent_r(in.get(), &entry, buffer.data(), buffer.size(), &got);
        if (rc == ERANGE && buffer.size() <= (1u << 22)) {
            buffer.resize(buffer.size() * 2);  // the entry is read again
            continue;
        }
        if (rc != 0 || !got) {
            found.read = rc == ENOENT;
            return found;
        }
        if (entry.pw_gid != gid) continue;
        found.any = true;
        if (entry.pw_uid != owner) found.others = true;
    }
}

bool computeGroupOfOwnerOnly(gid_t gid, uid_t owner) {
    if (!localSourcesOnly("passwd") || !localSourcesOnly("group")) return false;
    std::string ownerName;
    const bool named = lookedUp([&](std::vector<char>& buffer) {
        passwd pw {};
        passwd* got = nullptr;
        const int rc = sysCalls().getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &got);
        if (rc == 0 && got && pw.pw_name) ownerName = pw.pw_name;
        return rc;
    });
    if (!named || ownerName.empty()) return false;
    bool listed = false, listedOthers = false, groupFound = false;
    const bool groupRead = lookedUp([&](std::vector<char>& buffer) {
        group gr {};
        group* got = nullptr;
        const int rc = ::getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &got);
        groupFound = rc == 0 && got;
        for (char** m = groupFound ? gr.gr_mem : nullptr; m && *m; ++m) {
            listed = true;
            if (ownerName != *m) listedOthers = true;
        }
        return rc;
    });
    if (!groupRead || !groupFound || listedOthers) return false;
    const Primary primary = primaryMembers(gid, owner);
    return primary.read && !primary.others && (listed || primary.any);
}

// What the answers stand for: the three files as they were when asked.
struct FileState {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    long long changed = 0;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const char* path) {
    struct stat st {};
    FileState state;
    if (::stat(path, &st) != 0) return state;
    state.present = true;
    state.device = st.st_dev;
    state.inode = st.st_ino;
    state.size = st.st_size;
    state.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    state.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return state;
}

struct Answers {
    std::mutex lock;
    FileState accounts, groups, sources;
    std::map<std::pair<gid_t, uid_t>, bool> kept;
};

}  // namespace

bool groupOfOwnerOnly(gid_t gid, uid_t owner) {
    static NoDestructor<Answers> answers;
    Answers& a = answers.get();
    const FileState accounts = stateOf(kAccounts), groups = stateOf(kGroups), sources = stateOf(kSources);
    std::lock_guard<std::mutex> guard(a.lock);
    if (!(accounts == a.accounts && groups == a.groups && sources == a.sources)) {
        a.kept.clear();
        a.accounts = accounts;
        a.groups = groups;
        a.sources = sources;
    }
    const auto key = std::make_pair(gid, owner);
    if (const auto found = a.kept.find(key); found != a.kept.end()) return found->second;
    const bool only = computeGroupOfOwnerOnly(gid, owner);
    // A file changed within its clock's tick may change again unseen: not kept then.
    const long long now = static_cast<long long>(std::time(nullptr)) * 1000000000LL;
    const bool settled = accounts.changed < now - 1000000000LL && groups.changed < now - 1000000000LL &&
                         sources.changed < now - 1000000000LL;
    if (settled && a.kept.size() < 256) a.kept.emplace(key, only);
    return only;
}

}  // namespace platform::unix_sys
