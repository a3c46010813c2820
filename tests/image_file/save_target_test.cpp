// Saving over every kind of target through the image file component: each row builds its target
// in a fresh folder tree, saves, and then compares the whole tree with what it was before: on a
// failure nothing may differ (old file intact, no temporary file left), on success only the real
// target may, holding the new picture with the owner, group and mode it must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "components/image_buffer/image_buffer.h"
#include "components/image_file/bmp_codec.h"
#include "components/image_file/image_file.h"
#include "components/image_file/safe_replace.h"
#include "components/runtime/call.h"

namespace {

namespace fs = std::filesystem;
using bmp::BmpError;

// Users and groups the rows give files to; they need not exist in the user database.
constexpr uid_t kOtherUser = 1000;
constexpr gid_t kOtherGroup = 1000;
constexpr gid_t kUsersGroup = 100;
constexpr uid_t kSaver = 1001;  // rows that save as an ordinary user fork and become this one

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

void Own(const fs::path& path, uid_t user, gid_t group) { ASSERT_EQ(::lchown(path.c_str(), user, group), 0); }

constexpr char kAccessAcl[] = "system.posix_acl_access";

// An access ACL in the file system's form: owner rw, user kOtherUser rw, owning group r only,
// mask rw, others r. The mode then shows the mask, 0664, as the group's bits.
std::string AccessAcl() {
  std::string acl;
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<char>(value >> (8 * i)));
  };
  put(2, 4);  // version
  const std::uint32_t any = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {
      {0x01, 6, any}, {0x02, 6, kOtherUser}, {0x04, 4, any}, {0x10, 6, any}, {0x20, 4, any}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

// One entry of the tree as lstat sees it, with its content.
struct Entry {
  mode_t type = 0;
  unsigned mode = 0;
  uid_t user = 0;
  gid_t group = 0;
  nlink_t links = 0;
  ino_t inode = 0;
  std::vector<std::uint8_t> content;  // a regular file's bytes
  std::string linkText;               // a symbolic link's target
  std::string acl;                    // the access ACL, as the file system stores it

  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
  return out << "type " << std::oct << e.type << " mode " << e.mode << std::dec << " uid " << e.user << " gid "
             << e.group << " links " << e.links << " inode " << e.inode << " bytes " << e.content.size()
             << (e.linkText.empty() ? "" : " -> " + e.linkText) << (e.acl.empty() ? "" : " with an ACL");
}

using Tree = std::map<std::string, Entry>;

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0) continue;
    Entry e{
        info.st_mode & S_IFMT, info.st_mode & 07777u, info.st_uid, info.st_gid, info.st_nlink, info.st_ino, {}, {}, {}};
    if (S_ISREG(info.st_mode)) e.content = Bytes(item.path());
    if (S_ISLNK(info.st_mode)) e.linkText = fs::read_symlink(item.path()).string();
    char acl[512];
    const ssize_t aclSize = ::lgetxattr(item.path().c_str(), kAccessAcl, acl, sizeof acl);
    if (aclSize > 0) e.acl.assign(acl, static_cast<std::size_t>(aclSize));
    tree[item.path().lexically_relative(root).string()] = e;  // links stay unresolved
  }
  return tree;
}

struct SaveCase {
  const char* name;
  // Builds the target in root (which holds folders a and b) and gives the path handed to Save.
  std::function<fs::path(const fs::path& root)> setUp;
  BmpError expected;
  // On success, the file that receives the picture, relative to root.
  const char* saved = "";
  // Its mode afterwards when the save creates it; an existing file keeps owner, group and mode.
  unsigned newMode = 0;
  mode_t umask = 022;
  bool needsRoot = false;
  bool asOrdinaryUser = false;  // saves as kSaver in a child process
  // Why the row is skipped when its set-up gives no path: what this machine does not offer.
  const char* unavailable = "";
  int width = 7, height = 5;
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

// The temporary file's name must still fit beside a name of the most bytes a name may have.
const std::string kLongestName = "a/" + std::string(255, 'n');

const SaveCase kCases[] = {
    {"NewFile", [](const fs::path& r) { return r / "a/new.bmp"; }, BmpError::None, "a/new.bmp", 0644},
    {"NewFileUnderUmask027", [](const fs::path& r) { return r / "a/new.bmp"; }, BmpError::None, "a/new.bmp", 0640, 027},
    {"Private0600",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0600);
       return r / "a/p.bmp";
     },
     BmpError::None, "a/p.bmp"},
    {"Plain0644",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);
       return r / "a/p.bmp";
     },
     BmpError::None, "a/p.bmp"},
    {"SetGid2664RootUsers",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);
       Own(r / "a/p.bmp", 0, kUsersGroup);
       EXPECT_EQ(::chmod((r / "a/p.bmp").c_str(), 02664), 0);
       return r / "a/p.bmp";
     },
     BmpError::None, "a/p.bmp", 0, 022, true},
    {"AnotherUsersFile0640",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0640);
       Own(r / "a/p.bmp", kOtherUser, kOtherGroup);
       return r / "a/p.bmp";
     },
     BmpError::None, "a/p.bmp", 0, 022, true},
    {"NameOfTheLongestLength",
     [](const fs::path& r) {
       Write(r / kLongestName, "old", 0644);
       return r / kLongestName;
     },
     BmpError::None, kLongestName.c_str()},
    {"SymlinkInTheSameFolder",
     [](const fs::path& r) {
       Write(r / "a/real.bmp", "old", 0640);
       fs::create_symlink("real.bmp", r / "a/link.bmp");
       return r / "a/link.bmp";
     },
     BmpError::None, "a/real.bmp"},
    {"SymlinkChainAcrossFolders",
     [](const fs::path& r) {
       Write(r / "b/real.bmp", "old", 0600);
       fs::create_symlink("../b/hop.bmp", r / "a/link.bmp");
       fs::create_symlink(r / "b/real.bmp", r / "b/hop.bmp");  // absolute
       return r / "a/link.bmp";
     },
     BmpError::None, "b/real.bmp"},
    {"DanglingSymlinkCreatesWhatItNames",
     [](const fs::path& r) {
       fs::create_symlink("../b/missing.bmp", r / "a/link.bmp");
       return r / "a/link.bmp";
     },
     BmpError::None, "b/missing.bmp", 0644},
    {"SymlinkLoop",
     [](const fs::path& r) {
       fs::create_symlink("y.bmp", r / "a/x.bmp");
       fs::create_symlink("x.bmp", r / "a/y.bmp");
       return r / "a/x.bmp";
     },
     BmpError::NotRegularFile},
    {"HardLinks",
     [](const fs::path& r) {
       Write(r / "a/one.bmp", "old", 0644);
       fs::create_hard_link(r / "a/one.bmp", r / "b/two.bmp");
       return r / "a/one.bmp";
     },
     BmpError::HardLinkedTarget},
    {"Fifo",
     [](const fs::path& r) {
       EXPECT_EQ(::mkfifo((r / "a/fifo.bmp").c_str(), 0644), 0);
       return r / "a/fifo.bmp";
     },
     BmpError::NotRegularFile},
    {"DeviceThroughALink",
     [](const fs::path& r) {
       fs::create_symlink("/dev/null", r / "a/null.bmp");
       return r / "a/null.bmp";
     },
     BmpError::NotRegularFile},
    {"Folder",
     [](const fs::path& r) {
       fs::create_directory(r / "a/folder.bmp");
       return r / "a/folder.bmp";
     },
     BmpError::NotRegularFile},
    {"ReadOnly0444",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0444);
       return r / "a/p.bmp";
     },
     BmpError::ReadOnlyTarget},
    {"ReadOnlyForTheSaver",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);  // root's
       return r / "a/p.bmp";
     },
     BmpError::ReadOnlyTarget, "", 0, 022, true, true},
    {"AnotherUsersFileTheSaverMayWrite",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0666);
       Own(r / "a/p.bmp", kOtherUser, kOtherGroup);
       return r / "a/p.bmp";
     },
     BmpError::CannotKeepOwnership, "", 0, 022, true, true},
    {"FolderTheSaverMayNotWrite",
     [](const fs::path& r) {
       EXPECT_EQ(::chmod((r / "b").c_str(), 0755), 0);
       return r / "b/new.bmp";
     },
     BmpError::CannotCreate, "", 0, 022, true, true},
    {"MissingFolder", [](const fs::path& r) { return r / "a/none/new.bmp"; }, BmpError::CannotCreate},
    {"FullDisk",
     [](const fs::path& r) {
       fs::create_directory(r / "a/small");
       if (::mount("tmpfs", (r / "a/small").c_str(), "tmpfs", 0, "size=64k") != 0) return fs::path();
       Write(r / "a/small/p.bmp", "old", 0644);
       return r / "a/small/p.bmp";
     },
     BmpError::WriteError, "", 0, 022, true, false, "a small tmpfs cannot be mounted here", 512, 480},
    {"AccessAclGoesAcross",
     [](const fs::path& r) {
       Write(r / "a/p.bmp", "old", 0644);
       const std::string acl = AccessAcl();
       if (::setxattr((r / "a/p.bmp").c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) return fs::path();
       return r / "a/p.bmp";
     },
     BmpError::None, "a/p.bmp", 0, 022, false, false, "the file system here has no ACLs"},
};

class ImageFileSave : public testing::TestWithParam<SaveCase> {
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
    if (mounted_) ::umount2((root_ / "a/small").c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Saves a picture to path and gives the error number, 0 for success.
  static int Save(const std::string& path, const std::vector<std::uint8_t>& pixels, int width, int height) {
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

  // The same as kSaver, in a child process that has only that user's rights.
  static int SaveAsOrdinaryUser(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
                                int height) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kSaver, kSaver, kSaver) != 0 ||
          ::setresuid(kSaver, kSaver, kSaver) != 0)
        ::_exit(255);
      ::_exit(Save(path, pixels, width, height));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path root_;
  bool mounted_ = false;
};

TEST_P(ImageFileSave, KeepsOrRefusesAndLeavesNothingElseChanged) {
  const SaveCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users or to mount";
  const fs::path target = c.setUp(root_);
  if (target.empty()) GTEST_SKIP() << c.unavailable << ": " << std::strerror(errno);
  mounted_ = std::string(c.name) == "FullDisk";
  ASSERT_FALSE(HasFailure());

  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
  const Tree before = Snapshot(root_);
  const mode_t oldMask = ::umask(c.umask);
  const int number = c.asOrdinaryUser ? SaveAsOrdinaryUser(target.string(), pixels, c.width, c.height)
                                      : Save(target.string(), pixels, c.width, c.height);
  ::umask(oldMask);
  const Tree after = Snapshot(root_);

  EXPECT_EQ(number, static_cast<int>(c.expected));
  Tree expected = before;
  if (c.expected == BmpError::None) {
    ASSERT_TRUE(after.count(c.saved)) << c.saved;
    Entry& file = expected[c.saved];
    const bool existed = before.count(c.saved) != 0;
    if (!existed) {
      file = Entry{S_IFREG, c.newMode, ::geteuid(), ::getegid(), 1, 0, {}, {}, {}};
    }
    file.content = bmp::EncodeGreyBmp(c.width, c.height, pixels).bytes;
    // A new file takes the old one's place by rename.
    file.inode = after.at(c.saved).inode;
    if (existed) {
      EXPECT_NE(file.inode, before.at(c.saved).inode);
    }
  }
  for (const auto& [name, entry] : after) {
    if (!expected.count(name)) {
      ADD_FAILURE() << "left behind: " << name;
    }
  }
  for (const auto& [name, entry] : expected) {
    if (!after.count(name)) {
      ADD_FAILURE() << "gone: " << name;
    } else {
      EXPECT_EQ(after.at(name), entry) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, ImageFileSave, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(names[0].rfind(std::string(".p.bmp") + bmp::kTemporaryNameMark, 0), 0u) << names[0];
  EXPECT_EQ(names[0].size(), std::string(".p.bmp.tarnwell-save-XXXXXX").size()) << names[0];
  EXPECT_EQ(Bytes(root / "p.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  fs::remove_all(root);
}

}  // namespace
