// Saving over every kind of target through the image file component, as root and as an ordinary
// user: each row builds its target in a fresh folder tree, saves, and then compares the whole tree
// with what it was before: on a failure nothing may differ (old file intact, no temporary file
// left), on success only the real target may, holding the new picture with the owner, group,
// mode, ACL and extended attributes it must have, as a new file or as the same one written in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "components/image_buffer/image_buffer.h"
#include "components/image_file/bmp_codec.h"
#include "components/image_file/image_file.h"
#include "components/runtime/call.h"
#include "posix/file_replace.h"
#include "tests/lease_holder.h"
#include "tests/open_watch.h"

namespace {

namespace fs = std::filesystem;
using bmp::BmpError;

// Users and groups the rows give files to; they need not exist in the user database.
constexpr uid_t kOtherUser = 1000;
constexpr gid_t kOtherGroup = 1000;
constexpr gid_t kUsersGroup = 100;
constexpr uid_t kSaver = 1001;  // saves as an ordinary user fork and become this one, in kUsersGroup too

// Who saves: root in the test's own process, or kSaver in a child process.
struct Saver {
  uid_t user;
  gid_t group;
  bool ordinary;
};
constexpr Saver kRoot{0, 0, false};
constexpr Saver kUser{kSaver, kSaver, true};

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void Own(const fs::path& path, uid_t user, gid_t group) { ASSERT_EQ(::lchown(path.c_str(), user, group), 0); }

// A file of the saver's own.
void WriteMine(const fs::path& path, const Saver& me, mode_t mode) {
  Write(path, "old", mode);
  Own(path, me.user, me.group);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);  // after the owner, which clears set-id bits
}

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// An ACL in the file system's form: owner rw, user kOtherUser as given, owning group r only, mask
// as given, others r. As an access ACL the mode then shows the mask as the group's bits.
std::string Acl(std::uint32_t otherUser, std::uint32_t mask) {
  std::string acl;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);  // version
  const std::uint32_t any = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 6, any}, {0x02, otherUser, kOtherUser}, {0x04, 4, any}, {0x10, mask, any}, {0x20, 4, any}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

// A file capability (cap_net_bind_service+ep) in the file system's form.
std::string Capability() {
  vfs_cap_data cap{};
  cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  cap.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
  return std::string(reinterpret_cast<const char*>(&cap), XATTR_CAPS_SZ_2);
}

bool SetAttribute(const fs::path& path, const char* name, const std::string& value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Sets or clears the append-only attribute of a folder; false where the file system has none.
bool AppendOnly(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

bool ProtectedSymlinks() {
  std::ifstream in("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return in >> value && value != 0;
}

// Whether the kernel refuses to open another user's file in a sticky world-writable folder with
// O_CREAT, as Debian's systemd sets it; a machine-wide setting that a test does not change under
// the other suites running beside it.
bool ProtectedRegular() {
  std::ifstream in("/proc/sys/fs/protected_regular");
  int value = 0;
  return in >> value && value != 0;
}

// One entry of the tree as lstat sees it, with its content.
struct Entry {
  mode_t type = 0;
  unsigned mode = 0;
  uid_t user = 0;
  gid_t group = 0;
  nlink_t links = 0;
  ino_t inode = 0;
  std::vector<std::uint8_t> content;              // a regular file's bytes
  std::string linkText;                           // a symbolic link's target
  std::string acl;                                // the access ACL, as the file system stores it
  std::map<std::string, std::string> attributes;  // extended attributes but system.*

  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  out << "type " << std::oct << e.type << " mode " << e.mode << std::dec << " uid " << e.user << " gid " << e.group
      << " links " << e.links << " inode " << e.inode << " bytes " << e.content.size()
      << (e.linkText.empty() ? "" : " -> " + e.linkText) << (e.acl.empty() ? "" : " with an ACL");
  for (const auto& [name, value] : e.attributes) out << " " << name;
  return out;
}

using Tree = std::map<std::string, Entry>;

std::string Attribute(const fs::path& path, const char* name) {
  char value[1024];
  const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}

Entry EntryOf(const fs::path& path, const struct stat& info) {
  Entry e{info.st_mode & S_IFMT,
          info.st_mode & 07777u,
          info.st_uid,
          info.st_gid,
          info.st_nlink,
          info.st_ino,
          {},
          {},
          {},
          {}};
  if (S_ISREG(info.st_mode)) e.content = Bytes(path);
  if (S_ISLNK(info.st_mode)) e.linkText = fs::read_symlink(path).string();
  e.acl = Attribute(path, kAccessAcl);
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (const char* name = names; size > 0 && name < names + size; name += std::strlen(name) + 1) {
    if (std::strncmp(name, "system.", 7) != 0) e.attributes[name] = Attribute(path, name);
  }
  return e;
}

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0) continue;
    tree[item.path().lexically_relative(root).string()] = EntryOf(item.path(), info);  // links stay unresolved
  }
  return tree;
}

// How a save ends: refused with an error, or saved as a new file renamed over the old one, or
// into the old file itself.
enum class Way { kRenamed, kInPlace };
struct Outcome {
  BmpError error = BmpError::None;
  Way way = Way::kRenamed;
};
constexpr Outcome kRenamed{};
constexpr Outcome kInPlace{BmpError::None, Way::kInPlace};
constexpr Outcome Refused(BmpError error) { return {error}; }

struct SaveCase {
  const char* name;
  // Builds the target in root (which holds folders a and b, 0777) for the saver and gives the
  // path handed to Save, or an empty path when this machine does not offer what the row needs.
  std::function<fs::path(const fs::path& root, const Saver& me)> setUp;
  Outcome asRoot, asUser;
  // On success, the file that receives the picture, relative to root.
  std::string saved = "";
  // Its mode afterwards when the save creates it; an existing file keeps what it is.
  unsigned newMode = 0;
  mode_t umask = 022;
  // Why the row is skipped when its set-up gives no path.
  const char* unavailable = "";
  int width = 7, height = 5;
};

// The temporary file's name must still fit beside a name of the most bytes a name may have.
const std::string kLongestName = "a/" + std::string(255, 'n');

const SaveCase kCases[] = {
    {"NewFile", [](const fs::path& r, const Saver&) { return r / "a/new.bmp"; }, kRenamed, kRenamed, "a/new.bmp", 0644},
    {"NewFileUnderUmask027", [](const fs::path& r, const Saver&) { return r / "a/new.bmp"; }, kRenamed, kRenamed,
     "a/new.bmp", 0640, 027},
    {"Private0600",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/p.bmp", me, 0600);
       return r / "a/p.bmp";
     },
     kRenamed, kRenamed, "a/p.bmp"},
    {"SetGid2664InTheUsersGroup",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/p.bmp", me, 0644);
       Own(r / "a/p.bmp", me.user, kUsersGroup);
       EXPECT_EQ(::chmod((r / "a/p.bmp").c_str(), 02664), 0);
       return r / "a/p.bmp";
     },
     kRenamed, kRenamed, "a/p.bmp"},
    {"AnotherUsersFile0640",
     [](const fs::path& r, const Saver&) {
       Write(r / "a/p.bmp", "old", 0640);
       Own(r / "a/p.bmp", kOtherUser, kOtherGroup);
       return r / "a/p.bmp";
     },
     kRenamed, Refused(BmpError::ReadOnlyTarget), "a/p.bmp"},
    {"AnotherUsersFileTheSaverMayWrite",
     [](const fs::path& r, const Saver&) {
       Write(r / "a/p.bmp", "old", 0666);
       Own(r / "a/p.bmp", kOtherUser, kOtherGroup);
       return r / "a/p.bmp";
     },
     kRenamed, kInPlace, "a/p.bmp"},
    {"ColleaguesFileInASharedSetGidFolder",
     [](const fs::path& r, const Saver&) {
       fs::create_directory(r / "a/shared");
       Own(r / "a/shared", 0, kUsersGroup);
       EXPECT_EQ(::chmod((r / "a/shared").c_str(), 02775), 0);
       Write(r / "a/shared/p.bmp", "old", 0664);
       Own(r / "a/shared/p.bmp", kOtherUser, kUsersGroup);
       return r / "a/shared/p.bmp";
     },
     kRenamed, kInPlace, "a/shared/p.bmp"},
    {"NameOfTheLongestLength",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / kLongestName, me, 0644);
       return r / kLongestName;
     },
     kRenamed, kRenamed, kLongestName},
    {"LinkToOwnFileInTheSameFolder",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/real.bmp", me, 0640);
       fs::create_symlink("real.bmp", r / "a/link.bmp");
       return r / "a/link.bmp";
     },
     kRenamed, kRenamed, "a/real.bmp"},
    {"LinkChainAcrossFolders",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "b/real.bmp", me, 0600);
       fs::create_symlink("../b/hop.bmp", r / "a/link.bmp");
       fs::create_symlink(r / "b/real.bmp", r / "b/hop.bmp");  // absolute
       return r / "a/link.bmp";
     },
     kRenamed, kRenamed, "b/real.bmp"},
    {"DanglingLinkCreatesWhatItNames",
     [](const fs::path& r, const Saver&) {
       fs::create_symlink("../b/missing.bmp", r / "a/link.bmp");
       return r / "a/link.bmp";
     },
     kRenamed, kRenamed, "b/missing.bmp", 0644},
    // The kernel refuses another user's link in a sticky world-writable folder: a root-only
    // file is not reached, and nothing is created where a dangling one points.
    {"ForeignLinkInAStickyFolder",
     [](const fs::path& r, const Saver&) {
       if (!ProtectedSymlinks()) return fs::path();
       fs::create_directory(r / "a/sticky");
       EXPECT_EQ(::chmod((r / "a/sticky").c_str(), 01777), 0);
       fs::create_directory(r / "b/victim");
       EXPECT_EQ(::chmod((r / "b/victim").c_str(), 0700), 0);
       Write(r / "b/victim/keep.bmp", "old", 0600);
       fs::create_symlink("../../b/victim/keep.bmp", r / "a/sticky/evil.bmp");
       Own(r / "a/sticky/evil.bmp", kOtherUser, kOtherGroup);
       return r / "a/sticky/evil.bmp";
     },
     Refused(BmpError::ReadOnlyTarget), Refused(BmpError::ReadOnlyTarget), "", 0, 022,
     "fs.protected_symlinks is 0 here, so the kernel follows every link"},
    {"DanglingForeignLinkInAStickyFolder",
     [](const fs::path& r, const Saver&) {
       if (!ProtectedSymlinks()) return fs::path();
       fs::create_directory(r / "a/sticky");
       EXPECT_EQ(::chmod((r / "a/sticky").c_str(), 01777), 0);
       fs::create_symlink("../../b/made.bmp", r / "a/sticky/evil.bmp");
       Own(r / "a/sticky/evil.bmp", kOtherUser, kOtherGroup);
       return r / "a/sticky/evil.bmp";
     },
     Refused(BmpError::ReadOnlyTarget), Refused(BmpError::ReadOnlyTarget), "", 0, 022,
     "fs.protected_symlinks is 0 here, so the kernel follows every link"},
    // Where `echo > path` is refused, so is a save: with fs.protected_regular another user's file
    // in a sticky world-writable folder is written by no one else, root included.
    {"AnotherUsersFileInAStickyWorldWritableFolder",
     [](const fs::path& r, const Saver&) {
       if (!ProtectedRegular()) return fs::path();
       fs::create_directory(r / "a/sticky");
       EXPECT_EQ(::chmod((r / "a/sticky").c_str(), 01777), 0);
       Write(r / "a/sticky/p.bmp", "old", 0666);
       Own(r / "a/sticky/p.bmp", kOtherUser, kOtherGroup);
       return r / "a/sticky/p.bmp";
     },
     Refused(BmpError::ReadOnlyTarget), Refused(BmpError::ReadOnlyTarget), "", 0, 022,
     "fs.protected_regular is 0 here, so the kernel lets the save open the file"},
    {"OwnFileInAStickyWorldWritableFolder",
     [](const fs::path& r, const Saver& me) {
       if (!ProtectedRegular()) return fs::path();
       fs::create_directory(r / "a/sticky");
       EXPECT_EQ(::chmod((r / "a/sticky").c_str(), 01777), 0);
       WriteMine(r / "a/sticky/p.bmp", me, 0644);
       return r / "a/sticky/p.bmp";
     },
     kRenamed, kRenamed, "a/sticky/p.bmp", 0, 022,
     "fs.protected_regular is 0 here, so the kernel lets the save open the file"},
    {"LinksThatLoop",
     [](const fs::path& r, const Saver&) {
       fs::create_symlink("y.bmp", r / "a/x.bmp");
       fs::create_symlink("x.bmp", r / "a/y.bmp");
       return r / "a/x.bmp";
     },
     Refused(BmpError::NotRegularFile), Refused(BmpError::NotRegularFile)},
    // Every name then sees the new picture.
    {"HardLinked",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/one.bmp", me, 0644);
       fs::create_hard_link(r / "a/one.bmp", r / "b/two.bmp");
       return r / "a/one.bmp";
     },
     kInPlace, kInPlace, "a/one.bmp"},
    {"Fifo",
     [](const fs::path& r, const Saver&) {
       EXPECT_EQ(::mkfifo((r / "a/fifo.bmp").c_str(), 0666), 0);
       return r / "a/fifo.bmp";
     },
     Refused(BmpError::NotRegularFile), Refused(BmpError::NotRegularFile)},
    {"DeviceThroughALink",
     [](const fs::path& r, const Saver&) {
       fs::create_symlink("/dev/null", r / "a/null.bmp");
       return r / "a/null.bmp";
     },
     Refused(BmpError::NotRegularFile), Refused(BmpError::NotRegularFile)},
    {"Folder",
     [](const fs::path& r, const Saver&) {
       fs::create_directory(r / "a/folder.bmp");
       return r / "a/folder.bmp";
     },
     Refused(BmpError::NotRegularFile), Refused(BmpError::NotRegularFile)},
    {"ReadOnly0444",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/p.bmp", me, 0444);
       return r / "a/p.bmp";
     },
     Refused(BmpError::ReadOnlyTarget), Refused(BmpError::ReadOnlyTarget)},
    {"RootsFile0644",
     [](const fs::path& r, const Saver&) {
       Write(r / "a/p.bmp", "old", 0644);
       return r / "a/p.bmp";
     },
     kRenamed, Refused(BmpError::ReadOnlyTarget), "a/p.bmp"},
    {"NewFileInAFolderOnlyRootMayWrite",
     [](const fs::path& r, const Saver&) {
       EXPECT_EQ(::chmod((r / "b").c_str(), 0755), 0);
       return r / "b/new.bmp";
     },
     kRenamed, Refused(BmpError::CannotCreate), "b/new.bmp", 0644},
    {"OwnFileInAFolderOnlyRootMayWrite",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "b/p.bmp", me, 0644);
       EXPECT_EQ(::chmod((r / "b").c_str(), 0755), 0);
       return r / "b/p.bmp";
     },
     kRenamed, kInPlace, "b/p.bmp"},
    // Written in place, its old bytes could not be kept.
    {"AnotherUsersFileTheSaverMayWriteButNotRead",
     [](const fs::path& r, const Saver&) {
       Write(r / "a/p.bmp", "old", 0622);
       Own(r / "a/p.bmp", kOtherUser, kOtherGroup);
       return r / "a/p.bmp";
     },
     kRenamed, Refused(BmpError::ReadOnlyTarget), "a/p.bmp"},
    {"MissingFolder", [](const fs::path& r, const Saver&) { return r / "a/none/new.bmp"; },
     Refused(BmpError::CannotCreate), Refused(BmpError::CannotCreate)},
    {"FullDisk",
     [](const fs::path& r, const Saver& me) {
       fs::create_directory(r / "a/small");
       if (::mount("tmpfs", (r / "a/small").c_str(), "tmpfs", 0, "size=64k") != 0) return fs::path();
       WriteMine(r / "a/small/p.bmp", me, 0644);
       return r / "a/small/p.bmp";
     },
     Refused(BmpError::WriteError), Refused(BmpError::WriteError), "", 0, 022, "a small tmpfs cannot be mounted here",
     512, 480},
    {"HardLinkedOnAFullDisk",
     [](const fs::path& r, const Saver& me) {
       fs::create_directory(r / "a/small");
       if (::mount("tmpfs", (r / "a/small").c_str(), "tmpfs", 0, "size=64k") != 0) return fs::path();
       WriteMine(r / "a/small/p.bmp", me, 0644);
       fs::create_hard_link(r / "a/small/p.bmp", r / "a/small/q.bmp");
       return r / "a/small/p.bmp";
     },
     Refused(BmpError::WriteError), Refused(BmpError::WriteError), "", 0, 022, "a small tmpfs cannot be mounted here",
     512, 480},
    {"AccessAclGoesAcross",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/p.bmp", me, 0644);
       if (!SetAttribute(r / "a/p.bmp", kAccessAcl, Acl(6, 6))) return fs::path();
       return r / "a/p.bmp";
     },
     kRenamed, kRenamed, "a/p.bmp", 0, 022, "the file system here has no ACLs"},
    // The folder's default ACL would give the new file an ACL that widens access.
    {"NoAclInAFolderWithADefaultAcl",
     [](const fs::path& r, const Saver& me) {
       fs::create_directory(r / "a/acl");
       EXPECT_EQ(::chmod((r / "a/acl").c_str(), 0777), 0);
       if (!SetAttribute(r / "a/acl", kDefaultAcl, Acl(7, 7))) return fs::path();
       WriteMine(r / "a/acl/p.bmp", me, 0640);
       EXPECT_EQ(::removexattr((r / "a/acl/p.bmp").c_str(), kAccessAcl), 0);
       EXPECT_EQ(::chmod((r / "a/acl/p.bmp").c_str(), 0640), 0);
       return r / "a/acl/p.bmp";
     },
     kRenamed, kRenamed, "a/acl/p.bmp", 0, 022, "the file system here has no ACLs"},
    {"ExtendedAttributes",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/p.bmp", me, 0644);
       if (!SetAttribute(r / "a/p.bmp", "user.tarnwell.station", "3") ||
           !SetAttribute(r / "a/p.bmp", "trusted.tarnwell.checked", "yes") ||
           !SetAttribute(r / "a/p.bmp", "security.capability", Capability()))
         return fs::path();
       return r / "a/p.bmp";
     },
     kRenamed, kRenamed, "a/p.bmp", 0, 022, "the file system here has no user, trusted or capability attributes"},
    {"ExtendedAttributesOfAHardLinkedFile",
     [](const fs::path& r, const Saver& me) {
       WriteMine(r / "a/p.bmp", me, 0644);
       fs::create_hard_link(r / "a/p.bmp", r / "a/q.bmp");
       if (!SetAttribute(r / "a/p.bmp", "user.tarnwell.station", "3") ||
           !SetAttribute(r / "a/p.bmp", "trusted.tarnwell.checked", "yes") ||
           !SetAttribute(r / "a/p.bmp", "security.capability", Capability()))
         return fs::path();
       return r / "a/p.bmp";
     },
     kInPlace, kInPlace, "a/p.bmp", 0, 022, "the file system here has no user, trusted or capability attributes"},
    // There a temporary file could not be removed again, so none is made.
    {"AppendOnlyFolder",
     [](const fs::path& r, const Saver& me) {
       fs::create_directory(r / "a/log");
       EXPECT_EQ(::chmod((r / "a/log").c_str(), 0777), 0);
       WriteMine(r / "a/log/p.bmp", me, 0644);
       if (!AppendOnly(r / "a/log", true)) return fs::path();
       return r / "a/log/p.bmp";
     },
     kInPlace, kInPlace, "a/log/p.bmp", 0, 022, "the file system here has no append-only folders"},
    {"NewFileInAnAppendOnlyFolder",
     [](const fs::path& r, const Saver&) {
       fs::create_directory(r / "a/log");
       EXPECT_EQ(::chmod((r / "a/log").c_str(), 0777), 0);
       if (!AppendOnly(r / "a/log", true)) return fs::path();
       return r / "a/log/new.bmp";
     },
     kInPlace, kInPlace, "a/log/new.bmp", 0644, 022, "the file system here has no append-only folders"},
};

using SaveRow = std::tuple<SaveCase, Saver>;

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const Saver& s, std::ostream* out) {
  *out << (s.ordinary ? "as uid " + std::to_string(s.user) : "as root");
}

std::vector<std::uint8_t> Pixels(int width, int height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
  return pixels;
}

// Saves a picture to path through the component and gives the error number, 0 for success.
int Save(const std::string& path, const std::vector<std::uint8_t>& pixels, int width, int height) {
  ComponentRef<IImageFile> file = MakeComponent<IImageFile>(new ImageFile());
  ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer());
  Call(image, &IImageBuffer::Allocate, width, height, 8, kKindGrey);
  unsigned char* memory = nullptr;
  Call(image, &IImageBuffer::GetPixels, &memory, 0);
  std::copy(pixels.begin(), pixels.end(), memory);
  Call(file, &IImageFile::PutFileName, path);
  try {
    Call(file, &IImageFile::Save, image);
  } catch (const ComponentError& error) {
    int number = 0;
    Call(file, &IImageFile::GetErrorNumber, &number);
    EXPECT_NE(number, 0) << error.what();
    EXPECT_FALSE(error.description().empty());
    return number;
  }
  return 0;
}

// Runs action in a child process that has only the rights of user, also in group kUsersGroup,
// and gives its exit status, or -1 when it did not exit.
int AsUser(uid_t user, gid_t group, const std::function<int()>& action) {
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t groups[] = {kUsersGroup};
    if (::setgroups(1, groups) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)
      ::_exit(255);
    ::_exit(action());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ImageFileSave : public testing::TestWithParam<SaveRow> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnwell-save-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Searchable and writable for the ordinary saver too.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    for (const char* folder : {"a", "b"}) {
      fs::create_directory(root_ / folder);
      ASSERT_EQ(::chmod((root_ / folder).c_str(), 0777), 0);
    }
  }
  void TearDown() override {
    ::umount2((root_ / "a/small").c_str(), MNT_DETACH);
    AppendOnly(root_ / "a/log", false);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_P(ImageFileSave, KeepsOrRefusesAndLeavesNothingElseChanged) {
  const auto& [c, saver] = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users and to save as another user";
  const fs::path target = c.setUp(root_, saver);
  if (target.empty()) GTEST_SKIP() << c.unavailable << ": " << std::strerror(errno);
  ASSERT_FALSE(HasFailure());

  const std::vector<std::uint8_t> pixels = Pixels(c.width, c.height);
  const Tree before = Snapshot(root_);
  const mode_t oldMask = ::umask(c.umask);
  const int number =
      saver.ordinary ? AsUser(saver.user, saver.group, [&] { return Save(target.string(), pixels, c.width, c.height); })
                     : Save(target.string(), pixels, c.width, c.height);
  ::umask(oldMask);
  const Tree after = Snapshot(root_);

  const Outcome& outcome = saver.ordinary ? c.asUser : c.asRoot;
  EXPECT_EQ(number, static_cast<int>(outcome.error));
  Tree expected = before;
  if (outcome.error == BmpError::None) {
    ASSERT_TRUE(after.count(c.saved)) << c.saved;
    const std::vector<std::uint8_t> picture = bmp::EncodeGreyBmp(c.width, c.height, pixels).bytes;
    if (!before.count(c.saved)) {
      expected[c.saved] =
          Entry{S_IFREG, c.newMode, saver.user, saver.group, 1, after.at(c.saved).inode, picture, {}, {}, {}};
    } else {
      const ino_t old = before.at(c.saved).inode;
      const ino_t now = after.at(c.saved).inode;
      EXPECT_EQ(now == old, outcome.way == Way::kInPlace) << "inode " << old << " became " << now;
      // Every name of the file shows the picture. The kernel drops a file capability on any
      // write; trusted attributes are for root's eyes only, so a save by another user has none
      // to give a new file.
      for (auto& [name, entry] : expected) {
        if (entry.inode != old || entry.type != S_IFREG) continue;
        entry.content = picture;
        entry.inode = now;
        entry.attributes.erase("security.capability");
        if (saver.ordinary && outcome.way == Way::kRenamed)
          std::erase_if(entry.attributes, [](const auto& a) { return a.first.starts_with("trusted."); });
      }
    }
  }
  for (const auto& [name, entry] : after) {
    if (!expected.count(name)) ADD_FAILURE() << "left behind: " << name;
  }
  for (const auto& [name, entry] : expected) {
    if (!after.count(name)) {
      ADD_FAILURE() << "gone: " << name;
    } else {
      EXPECT_EQ(after.at(name), entry) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ImageFileSave,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(kRoot, kUser)),
                         [](const testing::TestParamInfo<SaveRow>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param).ordinary ? "AsUser" : "AsRoot");
                         });

// A save killed while it writes leaves the old file, and a temporary file whose name says whose it was.
TEST(ImageFileSaveKilled, LeavesTheOldFileAndATemporaryFileNamedAfterIt) {
  std::string pattern = (fs::temp_directory_path() / "tarnwell-save-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  Write(root / "p.bmp", "old", 0644);

  const pid_t child = ::fork();
  if (child == 0) {
    // The write past the limit kills the process with SIGXFSZ, as a kill in the middle would.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    const std::vector<std::uint8_t> pixels(512 * 480, 9);
    bmp::WriteGreyBmpFile((root / "p.bmp").string(), 512, 480, pixels);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  std::vector<std::string> names;
  for (const fs::directory_entry& item : fs::directory_iterator(root)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "p.bmp");
  EXPECT_EQ(names[0].rfind(std::string(".p.bmp") + posix::kTemporaryNameMark, 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), std::string(".p.bmp.tarnwell-save-XXXXXX").size()) << names[0];
  EXPECT_EQ(Bytes(root / "p.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  fs::remove_all(root);
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& item : fs::directory_iterator(folder)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

fs::path MakeRoot() {
  std::string pattern = (fs::temp_directory_path() / "tarnwell-save-XXXXXX").string();
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  EXPECT_EQ(::chmod(pattern.c_str(), 0755), 0);
  return pattern;
}

// Writing into a hard-linked file that fails half-way (here at the file size limit) puts the old
// bytes back, so every name still shows the old picture; one that fails at its first byte, as a
// full btrfs does, changed nothing and says so, not that putting back failed.
TEST(ImageFileSaveInPlace, PutsTheOldPictureBackWhenWritingFails) {
  const struct {
    const char* what;
    rlim_t limit;
    const char* says;
  } cases[] = {
      {"half-way", 4096, "; the old content is put back"},
      {"at the first byte", 0, "; it is left as it is"},
  };
  for (const auto& c : cases) {
    const fs::path root = MakeRoot();
    Write(root / "p.bmp", "the old picture", 0644);
    fs::create_hard_link(root / "p.bmp", root / "q.bmp");
    struct stat before {};
    ASSERT_EQ(::stat((root / "p.bmp").c_str(), &before), 0);

    const pid_t child = ::fork();
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);  // the write past the limit then fails with EFBIG
      const rlimit small{c.limit, c.limit};
      ::setrlimit(RLIMIT_FSIZE, &small);
      const std::vector<std::uint8_t> pixels(512 * 480, 9);
      const bmp::BmpFailure failure = bmp::WriteGreyBmpFile((root / "p.bmp").string(), 512, 480, pixels);
      const bool said =
          failure.message.find(c.says) != std::string::npos && failure.message.find("putting") == std::string::npos;
      if (!said) std::cerr << failure.message << "\n";
      ::_exit(said ? failure.Number() : 100 + failure.Number());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(BmpError::WriteError)) << c.what;

    struct stat after {};
    ASSERT_EQ(::stat((root / "p.bmp").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    const std::string old = "the old picture";
    EXPECT_EQ(Bytes(root / "q.bmp"), std::vector<std::uint8_t>(old.begin(), old.end())) << c.what;
    EXPECT_EQ(NamesIn(root), (std::vector<std::string>{"p.bmp", "q.bmp"}));
    fs::remove_all(root);
  }
}

// While another user swaps a folder of the path for a link to a root-only folder, hundreds of
// saves as root give no root-only file another owner or mode, and leave no temporary file.
TEST(ImageFileSaveRace, AFolderSwappedForALinkTurnsNoSaveAgainstARootOnlyFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as root and to swap as another user";
  const fs::path root = MakeRoot();
  fs::create_directory(root / "shared");
  ASSERT_EQ(::chmod((root / "shared").c_str(), 01777), 0);
  fs::create_directory(root / "victim");
  ASSERT_EQ(::chmod((root / "victim").c_str(), 0700), 0);
  Write(root / "victim/p.bmp", "root only", 0600);
  fs::create_directory(root / "shared/d");
  Own(root / "shared/d", kOtherUser, kOtherGroup);
  Write(root / "shared/d/p.bmp", "theirs", 0666);
  Own(root / "shared/d/p.bmp", kOtherUser, kOtherGroup);
  fs::create_symlink("../victim", root / "shared/x");
  Own(root / "shared/x", kOtherUser, kOtherGroup);

  const pid_t swapper = ::fork();
  if (swapper == 0) {
    if (::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(255);
    const std::string d = (root / "shared/d").string(), x = (root / "shared/x").string();
    for (;;) ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, x.c_str(), RENAME_EXCHANGE);
  }
  const std::vector<std::uint8_t> pixels = Pixels(7, 5);
  std::map<int, int> outcomes;
  for (int i = 0; i < 400; ++i) ++outcomes[Save((root / "shared/d/p.bmp").string(), pixels, 7, 5)];
  ::kill(swapper, SIGKILL);
  int status = 0;
  ::waitpid(swapper, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the swapper ended with " << status;

  for (const auto& [number, count] : outcomes) std::cout << "error " << number << ": " << count << " saves\n";
  EXPECT_EQ(NamesIn(root / "victim"), std::vector<std::string>{"p.bmp"});
  struct stat info {};
  ASSERT_EQ(::lstat((root / "victim/p.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_nlink, 1u);
  // The other user's folder is under one of the two names, and holds only their file.
  const fs::path theirs = fs::is_symlink(root / "shared/d") ? root / "shared/x" : root / "shared/d";
  EXPECT_EQ(NamesIn(theirs), std::vector<std::string>{"p.bmp"});
  ASSERT_EQ(::lstat((theirs / "p.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kOtherUser);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(NamesIn(root / "shared"), (std::vector<std::string>{"d", "x"}));
  fs::remove_all(root);
}

std::string Text(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = Bytes(path);
  return {bytes.begin(), bytes.end()};
}

// Another program acting between two steps of a save: at step, meanwhile changes the tree in
// root; the save must then refuse with error, and check tells whether the tree is as it must be.
struct RaceCase {
  const char* name;
  std::function<fs::path(const fs::path& root)> setUp;  // gives the path saved
  posix::ReplaceStep step;
  std::function<void(const fs::path& root)> meanwhile;
  BmpError error;
  std::function<void(const fs::path& root)> check;
  int width = 7, height = 5;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

// A device that opening runs a driver for: a pseudo-terminal master, as /dev/ptmx.
void MakeTerminalDevice(const fs::path& path) {
  ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(5, 2)), 0) << std::strerror(errno);
}

const RaceCase kRaces[] = {
    {"ADeviceLinkAppearsAtTheNewName",
     [](const fs::path& r) {
       MakeTerminalDevice(r / "b/ptmx");
       return r / "a/new.bmp";
     },
     posix::ReplaceStep::kLookedAtPath, [](const fs::path& r) { fs::create_symlink("../b/ptmx", r / "a/new.bmp"); },
     BmpError::CannotReplace,
     [](const fs::path& r) {
       EXPECT_TRUE(fs::is_symlink(r / "a/new.bmp"));
       EXPECT_EQ(NamesIn(r / "a"), std::vector<std::string>{"new.bmp"});
     }},
    {"AnotherUsersEmptyReadOnlyFileAppearsAtTheNewName", [](const fs::path& r) { return r / "a/new.bmp"; },
     posix::ReplaceStep::kLookedAtPath,
     [](const fs::path& r) {
       Write(r / "a/new.bmp", "", 0444);
       Own(r / "a/new.bmp", kOtherUser, kOtherGroup);
     },
     BmpError::CannotReplace,
     [](const fs::path& r) {
       EXPECT_EQ(fs::file_size(r / "a/new.bmp"), 0u);
       EXPECT_EQ(fs::status(r / "a/new.bmp").permissions(), fs::perms(0444));
       EXPECT_EQ(NamesIn(r / "a"), std::vector<std::string>{"new.bmp"});
     }},
    // The write fails before the new file has a name: the file that appeared is not this save's.
    {"AnEmptyRootFileAppearsAtTheNewNameOnAFullDisk",
     [](const fs::path& r) {
       fs::create_directory(r / "a/small");
       if (::mount("tmpfs", (r / "a/small").c_str(), "tmpfs", 0, "size=64k") != 0) return fs::path();
       return r / "a/small/new.bmp";
     },
     posix::ReplaceStep::kFoundFolder, [](const fs::path& r) { Write(r / "a/small/new.bmp", "", 0644); },
     BmpError::WriteError,
     [](const fs::path& r) {
       EXPECT_EQ(NamesIn(r / "a/small"), std::vector<std::string>{"new.bmp"});
       EXPECT_EQ(fs::file_size(r / "a/small/new.bmp"), 0u);
     },
     512, 480},
    {"TheTargetIsMovedBeforeItsFolderIsFound",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);
       return r / "a/p.bmp";
     },
     posix::ReplaceStep::kLookedAtPath, [](const fs::path& r) { fs::rename(r / "a/p.bmp", r / "a/q.bmp"); },
     BmpError::CannotReplace,
     [](const fs::path& r) {
       EXPECT_EQ(NamesIn(r / "a"), std::vector<std::string>{"q.bmp"});
       EXPECT_EQ(Text(r / "a/q.bmp"), "old");
     }},
    {"ItsFolderIsMovedBeforeItIsFound",
     [](const fs::path& r) {
       fs::create_directory(r / "a/d");
       Write(r / "a/d/p.bmp", "old", 0644);
       return r / "a/d/p.bmp";
     },
     posix::ReplaceStep::kLookedAtPath, [](const fs::path& r) { fs::rename(r / "a/d", r / "a/e"); },
     BmpError::CannotReplace,
     [](const fs::path& r) {
       EXPECT_EQ(NamesIn(r / "a"), std::vector<std::string>{"e"});
       EXPECT_EQ(NamesIn(r / "a/e"), std::vector<std::string>{"p.bmp"});
       EXPECT_EQ(Text(r / "a/e/p.bmp"), "old");
     }},
    {"TheTargetIsReplacedBeforeItIsOpened",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);
       return r / "a/p.bmp";
     },
     posix::ReplaceStep::kFoundFolder,
     [](const fs::path& r) {
       Write(r / "b/other.bmp", "other", 0644);
       fs::rename(r / "b/other.bmp", r / "a/p.bmp");
     },
     BmpError::CannotReplace,
     [](const fs::path& r) {
       EXPECT_EQ(NamesIn(r / "a"), std::vector<std::string>{"p.bmp"});
       EXPECT_EQ(Text(r / "a/p.bmp"), "other");
     }},
    // The open that would have found it makes an empty file in its place, which goes again.
    {"TheTargetIsMovedAwayBeforeItIsOpened",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);
       return r / "a/p.bmp";
     },
     posix::ReplaceStep::kFoundFolder, [](const fs::path& r) { fs::rename(r / "a/p.bmp", r / "b/p.bmp"); },
     BmpError::CannotReplace,
     [](const fs::path& r) {
       EXPECT_EQ(NamesIn(r / "a"), std::vector<std::string>{});
       EXPECT_EQ(Text(r / "b/p.bmp"), "old");
     }},
    {"TheTargetIsMovedAfterItIsOpened",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);
       return r / "a/p.bmp";
     },
     posix::ReplaceStep::kOpenedForWriting, [](const fs::path& r) { fs::rename(r / "a/p.bmp", r / "a/q.bmp"); },
     BmpError::CannotReplace,
     [](const fs::path& r) {
       EXPECT_EQ(NamesIn(r / "a"), std::vector<std::string>{"q.bmp"});
       EXPECT_EQ(Text(r / "a/q.bmp"), "old");
     }},
};

class ImageFileSaveRaced : public testing::TestWithParam<RaceCase> {
 protected:
  void SetUp() override {
    root_ = MakeRoot();
    for (const char* folder : {"a", "b"}) fs::create_directory(root_ / folder);
  }
  void TearDown() override {
    ::umount2((root_ / "a/small").c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_P(ImageFileSaveRaced, RefusesAndLeavesWhatTheOtherProgramMade) {
  const RaceCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make devices and other users' files";
  const fs::path target = c.setUp(root_);
  if (target.empty()) GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  ASSERT_FALSE(HasFailure());
  std::optional<OpenWatch> device;
  if (fs::exists(root_ / "b/ptmx")) device.emplace(root_ / "b/ptmx");
  bool acted = false;
  const posix::ReplaceStepWatch watch([&](posix::ReplaceStep step) {
    if (step != c.step || acted) return;
    acted = true;
    c.meanwhile(root_);
  });
  EXPECT_EQ(Save(target.string(), Pixels(c.width, c.height), c.width, c.height), static_cast<int>(c.error));
  EXPECT_TRUE(acted) << "the save never reached the step";
  c.check(root_);
  if (device) {
    EXPECT_FALSE(device->SomethingOpened()) << "the device was opened";
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ImageFileSaveRaced, testing::ValuesIn(kRaces),
                         [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

// A save never waits for another program to give up its lease (lease-break-time, 45 s by
// default): the file is reported busy and left as it is, renamed over or written in place, by
// every saver (pictures; recipes and exports through the same layer).
TEST(ImageFileSaveBusy, AFileUnderAnotherProgramsLeaseIsReportedBusyAtOnce) {
  const std::vector<std::uint8_t> pixels = Pixels(7, 5);
  const struct {
    const char* what;
    std::function<int(const fs::path&)> save;
  } savers[] = {{"picture", [&](const fs::path& path) { return Save(path.string(), pixels, 7, 5); }},
                {"text", [](const fs::path& path) {
                   const std::string text = "[recipe]\n";
                   return posix::ReplaceFile(path.string(),
                                             {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
                       .Number();
                 }}};
  for (const auto& saver : savers) {
    for (const bool hardLinked : {false, true}) {
      const fs::path root = MakeRoot();
      Write(root / "p.bmp", "old", 0644);
      if (hardLinked) fs::create_hard_link(root / "p.bmp", root / "q.bmp");
      const LeaseHolder lease(root / "p.bmp", LeaseHolder::Kind::kRead);
      ASSERT_TRUE(lease.held()) << "no lease can be taken here";
      EXPECT_EQ(saver.save(root / "p.bmp"), static_cast<int>(BmpError::FileBusy))
          << saver.what << (hardLinked ? ", hard linked" : "");
      EXPECT_EQ(Text(root / "p.bmp"), "old");
      EXPECT_EQ(NamesIn(root),
                hardLinked ? (std::vector<std::string>{"p.bmp", "q.bmp"}) : std::vector<std::string>{"p.bmp"});
      fs::remove_all(root);
    }
  }
}

// Kills the process at its next call of the system call nr.
void KillAtSystemCall(long nr) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    ::_exit(250);
}

// A save killed anywhere: a new name appears only with its whole picture, and a file written in
// place holds its old picture, its new one, or starts with a zero byte, which the loader refuses;
// never a mixture that loads.
enum class Kill { kWritingPastTheSizeLimit, kAtFtruncate, kAtFsync };
struct KillCase {
  const char* name;
  bool newName;  // else an existing file with two names, written in place
  Kill kill;
  int width = 7, height = 5;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class ImageFileSaveKilledAnywhere : public testing::TestWithParam<KillCase> {};

TEST_P(ImageFileSaveKilledAnywhere, LeavesNoPartPictureUnderTheName) {
  const KillCase& c = GetParam();
  const fs::path root = MakeRoot();
  const std::string old(2000, 'o');  // longer than the new picture, so that a tail would show
  if (!c.newName) {
    Write(root / "p.bmp", old, 0644);
    fs::create_hard_link(root / "p.bmp", root / "q.bmp");
  }
  const std::vector<std::uint8_t> pixels = Pixels(c.width, c.height);
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (c.kill == Kill::kWritingPastTheSizeLimit) {
      const rlimit small{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &small);
      std::signal(SIGXFSZ, SIG_DFL);
    } else {
      KillAtSystemCall(c.kill == Kill::kAtFtruncate ? SYS_ftruncate : SYS_fsync);
    }
    bmp::WriteGreyBmpFile((root / "p.bmp").string(), c.width, c.height, pixels);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save was not killed: status " << status;

  if (c.newName) {
    for (const std::string& name : NamesIn(root))
      EXPECT_EQ(name.rfind(std::string(".p.bmp") + posix::kTemporaryNameMark, 0), 0u) << "left: " << name;
  } else {
    const std::string now = Text(root / "p.bmp");
    const std::vector<std::uint8_t> picture = bmp::EncodeGreyBmp(c.width, c.height, pixels).bytes;
    const bool unfinished = !now.empty() && now.front() == '\0';
    EXPECT_TRUE(now == old || now == std::string(picture.begin(), picture.end()) || unfinished)
        << now.size() << " bytes starting " << now.substr(0, 2);
    if (unfinished) {
      EXPECT_EQ(bmp::ReadBmpFile((root / "p.bmp").string()).failure.error, BmpError::NotBmp);
    }
    EXPECT_EQ(Text(root / "q.bmp"), now);
  }
  fs::remove_all(root);
}

const KillCase kKills[] = {
    {"NewNameWhileWriting", true, Kill::kWritingPastTheSizeLimit, 512, 480},
    {"NewNameAtFsync", true, Kill::kAtFsync},
    {"InPlaceWhileWriting", false, Kill::kWritingPastTheSizeLimit, 512, 480},
    {"InPlaceAtFtruncate", false, Kill::kAtFtruncate},
    {"InPlaceAtFsync", false, Kill::kAtFsync},
};

INSTANTIATE_TEST_SUITE_P(Kills, ImageFileSaveKilledAnywhere, testing::ValuesIn(kKills),
                         [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// Makes the system call nr fail with error, when given only while its third argument has a bit
// of mask; filters stack, so each call adds one.
void RefuseSystemCall(long nr, std::uint32_t mask, int error) {
  const std::uint32_t refuse = SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error);
  std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  if (mask == 0) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
  } else {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 3));
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, mask, 0, 1));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    ::_exit(250);
}

// A file system without unnamed files (O_TMPFILE), without RENAME_NOREPLACE or without hard
// links (a network share) still gets its new file, complete under its name and nothing beside
// it; one that fails there leaves nothing either.
TEST(ImageFileSaveNewName, ReachesItsNameWhereTheFileSystemLacksWhatItUsesFirst) {
  const struct {
    const char* what;
    int lacks;  // 1: unnamed files, 2: and RENAME_NOREPLACE, 3: and hard links
    bool fullDisk;
  } cases[] = {
      {"without unnamed files", 1, false},
      {"without RENAME_NOREPLACE", 2, false},
      {"without hard links", 3, false},
      {"without hard links, on a full disk", 3, true},
  };
  for (const auto& c : cases) {
    const fs::path root = MakeRoot();
    fs::path folder = root;
    if (c.fullDisk) {
      if (::geteuid() != 0) continue;
      folder = root / "small";
      fs::create_directory(folder);
      ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    }
    const int width = c.fullDisk ? 512 : 7, height = c.fullDisk ? 480 : 5;
    const std::vector<std::uint8_t> pixels = Pixels(width, height);
    const pid_t child = ::fork();
    if (child == 0) {
      RefuseSystemCall(SYS_openat, O_TMPFILE & ~O_DIRECTORY, EOPNOTSUPP);
      if (c.lacks >= 2) RefuseSystemCall(SYS_renameat2, 0, EINVAL);
      if (c.lacks >= 3) RefuseSystemCall(SYS_linkat, 0, EPERM);
      ::_exit(bmp::WriteGreyBmpFile((folder / "new.bmp").string(), width, height, pixels).Number());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": status " << status;
    if (c.fullDisk) {
      EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(BmpError::WriteError)) << c.what;
      EXPECT_EQ(NamesIn(folder), std::vector<std::string>{}) << c.what;
      ::umount2(folder.c_str(), MNT_DETACH);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
      EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"new.bmp"}) << c.what;
      EXPECT_EQ(Bytes(folder / "new.bmp"), bmp::EncodeGreyBmp(width, height, pixels).bytes) << c.what;
    }
    fs::remove_all(root);
  }
}

}  // namespace
