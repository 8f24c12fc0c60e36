// Groups and accounts made for one test with the system's own tools and
// removed at its end, for the rules that count who belongs to a group. Only an
// administrator may make them: valid() is false otherwise.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "support/another_user.h"

namespace testsupport {

namespace made_detail {

// A name no other test process uses: the process id and a count.
inline std::string freshName(const char* kind) {
    static std::atomic<unsigned> count{0};
    return std::string("tevt") + kind + std::to_string(::getpid()) + "x" + std::to_string(count++);
}

// Runs a command of the shadow tools; they wait for the user database's lock
// themselves, a second try covers one given up on under load.
inline bool run(const std::string& command) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    }
    return false;
}

}  // namespace made_detail

inline std::string accountName(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    return pw && pw->pw_name ? pw->pw_name : std::string();
}

// A group listing `members` (account names) and no account's primary group.
class MadeGroup {
public:
    explicit MadeGroup(const std::vector<std::string>& members = {}) : name_(made_detail::freshName("g")) {
        if (::geteuid() != 0 || !made_detail::run("groupadd " + name_)) return;
        made_ = true;
        std::string list;
        for (const auto& m : members) list += (list.empty() ? "" : ",") + m;
        if (!list.empty() && !made_detail::run("gpasswd -M " + list + " " + name_)) return;
        const group* gr = ::getgrnam(name_.c_str());
        if (!gr) return;
        gid_ = gr->gr_gid;
        valid_ = true;
    }
    ~MadeGroup() {
        // A forked child that ends normally leaves the group to its parent.
        if (made_ && ::getpid() == maker_) made_detail::run("groupdel " + name_);
    }
    MadeGroup(const MadeGroup&) = delete;
    MadeGroup& operator=(const MadeGroup&) = delete;

    bool valid() const { return valid_; }
    gid_t gid() const { return gid_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t maker_ = ::getpid();
    bool made_ = false;
    bool valid_ = false;
    gid_t gid_ = static_cast<gid_t>(-1);
};

// An account without a home or a login whose primary group is `primary`.
class MadeAccount {
public:
    explicit MadeAccount(const MadeGroup& primary) : name_(made_detail::freshName("u")) {
        if (::geteuid() != 0 || !primary.valid()) return;
        if (!made_detail::run("useradd -M -N -s /usr/sbin/nologin -g " + primary.name() + " " + name_)) return;
        made_ = true;
        const passwd* pw = ::getpwnam(name_.c_str());
        valid_ = pw != nullptr;
        if (pw) uid_ = pw->pw_uid;
    }
    ~MadeAccount() {
        if (made_ && ::getpid() == maker_) made_detail::run("userdel " + name_);
    }
    MadeAccount(const MadeAccount&) = delete;
    MadeAccount& operator=(const MadeAccount&) = delete;

    bool valid() const { return valid_; }
    uid_t uid() const { return uid_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t maker_ = ::getpid();
    bool made_ = false;
    bool valid_ = false;
    uid_t uid_ = static_cast<uid_t>(-1);
};

// A group that holds the user and another account: made for this process
// when the tests run as an administrator (removed at its end), else one of the
// user's groups that lists someone else. None when neither is had.
inline std::optional<gid_t> sharedGroup() {
    if (::geteuid() == 0) {
        static MadeGroup made({accountName(::geteuid()), accountName(kOtherUser)});
        return made.valid() ? std::optional<gid_t>(made.gid()) : std::nullopt;
    }
    const std::string me = accountName(::geteuid());
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t gid : groups) {
        const group* gr = ::getgrgid(gid);
        for (char** m = gr ? gr->gr_mem : nullptr; m && *m; ++m) {
            if (me != *m) return gid;
        }
    }
    return std::nullopt;
}

// `p` (a link itself, not its target) given to sharedGroup(); false when there is none.
inline bool giveToSharedGroup(const std::filesystem::path& p) {
    const auto gid = sharedGroup();
    return gid && ::lchown(p.c_str(), static_cast<uid_t>(-1), *gid) == 0;
}

inline constexpr char kNoSharedGroup[] =
    "no group holding the user and another account: only an administrator can make one";

}  // namespace testsupport
