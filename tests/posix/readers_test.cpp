// Every file the program reads by name is looked at before it is opened: a name that leads to a
// device, a FIFO or a folder is refused before anything opens what it names, so that no driver's
// open runs (a terminal, a serial line, a watchdog) and nothing waits for a FIFO's writer; a file
// under another program's lease is refused at once, not after lease-break-time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "components/image_file/bmp_codec.h"
#include "components/video_capture/capture_settings.h"
#include "inspection/recipe_file.h"
#include "line/mqtt_credentials.h"
#include "tests/lease_holder.h"
#include "tests/open_watch.h"

namespace {

namespace fs = std::filesystem;

// A reader: reads the file, and gives why it refused it, or nothing when it took it.
struct Reader {
  const char* name;
  std::function<std::optional<std::string>(const std::string& path)> read;
};

const Reader kReaders[] = {
    {"Recipe",
     [](const std::string& path) -> std::optional<std::string> {
       RecipeProblem problem;
       if (ReadRecipeFile(path, problem)) return std::nullopt;
       return DescribeRecipeProblem(problem);
     }},
    {"CameraSettings",
     [](const std::string& path) -> std::optional<std::string> {
       CaptureSettings settings;
       const MaybeFailure failure = ReadCaptureSettings(path, settings, std::chrono::milliseconds(5000));
       if (!failure) return std::nullopt;
       return failure->description;
     }},
    {"PictureClaim",
     [](const std::string& path) -> std::optional<std::string> {
       if (bmp::ReadBmpFileClaim(path).fileBytes != 0) return std::nullopt;
       return "not a regular file (no claim)";
     }},
    {"Picture",
     [](const std::string& path) -> std::optional<std::string> {
       std::vector<std::uint8_t> pixels;
       const bmp::BmpFailure failure = bmp::ReadBmpFileInto(path, [&](const bmp::BmpFormat& format) {
         pixels.resize(format.Bytes());
         return pixels.data();
       });
       if (!failure.Failed()) return std::nullopt;
       EXPECT_EQ(failure.error, bmp::BmpError::CannotOpen) << failure.message;
       return failure.message;
     }},
    {"MqttCredentials",
     [](const std::string& path) -> std::optional<std::string> {
       try {
         ReadMqttCredentials(path);
         return std::nullopt;
       } catch (const std::runtime_error& error) {
         return std::string(error.what());
       }
     }},
};

// What a name leads to: set up in folder, giving the name to read and the file to watch, or an
// empty name when this machine cannot make it.
struct Target {
  const char* name;
  std::function<std::pair<fs::path, fs::path>(const fs::path& folder)> setUp;
  const char* reason;  // a part of every reader's refusal
};

// A device node of the given numbers, as in /dev; needs root.
fs::path Device(const fs::path& path, unsigned major, unsigned minor) {
  if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0) return {};
  return path;
}

std::pair<fs::path, fs::path> LinkTo(const fs::path& folder, const fs::path& target) {
  if (target.empty()) return {};
  fs::create_symlink(target, folder / "file.ini");
  return {folder / "file.ini", target};
}

const Target kTargets[] = {
    {"LinkToATerminalMaster", [](const fs::path& f) { return LinkTo(f, Device(f / "ptmx", 5, 2)); },
     "not a regular file"},
    {"ATerminalMaster",
     [](const fs::path& f) {
       const fs::path device = Device(f / "ptmx", 5, 2);
       return std::pair{device, device};
     },
     "not a regular file"},
    {"LinkToZero", [](const fs::path& f) { return LinkTo(f, Device(f / "zero", 1, 5)); }, "not a regular file"},
    {"Fifo",
     [](const fs::path& f) {
       EXPECT_EQ(::mkfifo((f / "file.ini").c_str(), 0600), 0);
       return std::pair{f / "file.ini", f / "file.ini"};
     },
     "not a regular file"},
    {"LinkToAFifo",
     [](const fs::path& f) {
       EXPECT_EQ(::mkfifo((f / "fifo").c_str(), 0600), 0);
       return LinkTo(f, f / "fifo");
     },
     "not a regular file"},
    {"LinkToAFolder",
     [](const fs::path& f) {
       fs::create_directory(f / "folder");
       return LinkTo(f, f / "folder");
     },
     "not a regular file"},
};

using Row = std::tuple<Target, Reader>;

void PrintTo(const Target& t, std::ostream* out) { *out << t.name; }
void PrintTo(const Reader& r, std::ostream* out) { *out << r.name; }

class Readers : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnwell-readers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_P(Readers, RefuseWhatIsNoRegularFileBeforeOpeningIt) {
  const auto& [target, reader] = GetParam();
  const auto [path, watched] = target.setUp(folder_);
  if (path.empty()) GTEST_SKIP() << "device nodes cannot be made here: " << std::strerror(errno);
  OpenWatch watch(watched);
  const std::optional<std::string> refused = reader.read(path.string());
  ASSERT_TRUE(refused) << "taken";
  EXPECT_NE(refused->find(target.reason), std::string::npos) << *refused;
  EXPECT_FALSE(watch.SomethingOpened()) << "what the name leads to was opened";
}

INSTANTIATE_TEST_SUITE_P(Names, Readers, testing::Combine(testing::ValuesIn(kTargets), testing::ValuesIn(kReaders)),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(std::get<0>(info.param).name) + "Read" + std::get<1>(info.param).name;
                         });

class ReadersOfALeasedFile : public testing::TestWithParam<Reader> {};

// Another program's write lease would hold an open for reading for lease-break-time (45 s by
// default): the file is refused as busy at once.
TEST_P(ReadersOfALeasedFile, RefuseItAsBusyAtOnce) {
  std::string pattern = (fs::temp_directory_path() / "tarnwell-readers-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path file = fs::path(pattern) / "file.ini";
  std::ofstream(file) << "[recipe]\n";
  fs::permissions(file, fs::perms(0600));
  {
    const LeaseHolder lease(file, LeaseHolder::Kind::kWrite);
    ASSERT_TRUE(lease.held()) << "no lease can be taken here";
    const std::optional<std::string> refused = GetParam().read(file.string());
    ASSERT_TRUE(refused) << "taken";
    if (std::string(GetParam().name) != "PictureClaim") {
      EXPECT_NE(refused->find("lease"), std::string::npos) << *refused;
    }
  }
  fs::remove_all(pattern);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadersOfALeasedFile, testing::ValuesIn(kReaders),
                         [](const testing::TestParamInfo<Reader>& info) { return std::string(info.param.name); });

}  // namespace
