// File names are bytes: names that are not UTF-8 load and save through the image file component
// and the batch tool, a UTF-16 name that stands for no bytes is refused, and no failure of the
// component ever reports error number 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "components/image_buffer/image_buffer.h"
#include "components/image_file/bmp_codec.h"
#include "components/image_file/image_file.h"
#include "components/runtime/call.h"

namespace {

namespace fs = std::filesystem;
using bmp::BmpError;

// The names in a folder exactly as the system gives them.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, just as an empty folder does.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    // Copied at once, because the next readdir may overwrite the entry.
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting lets callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

class ImageFileName : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string, and root_ takes the
    // name only after that has worked.
    std::string pattern = (fs::temp_directory_path() / "tarnwell-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Pixels count up from first, row after row without gaps, and wrap after 255: GreyImage(3, 2,
  // 50) holds 50 to 55, so a test can tell by the values which image it got back.
  ComponentRef<IImageBuffer> GreyImage(int width, int height, std::uint8_t first) {
    ComponentRef<IImageBuffer> image = MakeComponent<IImageBuffer>(new ImageBuffer());
    Call(image, &IImageBuffer::Allocate, width, height, 8, kKindGrey);
    unsigned char* pixels = nullptr;
    Call(image, &IImageBuffer::GetPixels, &pixels, 0);
    for (int i = 0; i < width * height; ++i) pixels[i] = static_cast<unsigned char>(first + i);
    return image;
  }
  int ErrorNumber() {
    // -1 is neither success nor an error number, so a call that writes nothing shows up.
    int number = -1;
    Call(file_, &IImageFile::GetErrorNumber, &number);
    return number;
  }

  std::string root_;
  // One component serves the whole test, so its name and last error carry over from call to call.
  ComponentRef<IImageFile> file_ = MakeComponent<IImageFile>(new ImageFile());
};

TEST_F(ImageFileName, NamesThatAreNotUtf8SaveAndLoadUnderExactlyTheirBytes) {
  // The fifth name guards against ambiguity: a stray byte 0xE9 is escaped as U+DCE9, whose own
  // three-byte encoding is ED B3 A9. If those three bytes were decoded to that same escape, the
  // file would be saved under the single byte E9.
  const std::string names[] = {
      "caf\xE9.bmp",                        // Latin-1
      "\x83\x65\x83\x58\x83\x67.bmp",       // Shift_JIS
      "\xFF\xFE.bmp",                       // never in UTF-8
      "a\xED\xA0\x80.bmp",                  // an encoded surrogate
      "\xED\xB3\xA9.bmp",                   // the encoded escape of 0xE9
      "検査画像.bmp",                       // valid UTF-8 stays as it is
      "caf\xC3\xA9 and caf\xE9 \\ \t.bmp",  // both forms, a backslash, a tab
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    // Starting each round with an empty folder makes the listing show this name alone, so a second
    // or misnamed file fails the comparison.
    fs::remove_all(root_ + "/d");
    const std::string folder = root_ + "/d";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/" + name;
    Call(file_, &IImageFile::PutFileName, path);
    Call(file_, &IImageFile::Save, GreyImage(3, 2, 50));
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{name});
    // Saving over it again keeps the name too.
    Call(file_, &IImageFile::Save, GreyImage(3, 2, 60));
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{name});

    // A fresh component and an unallocated buffer, so the pixels can only come from the file.
    ComponentRef<IImageFile> reader = MakeComponent<IImageFile>(new ImageFile());
    ComponentRef<IImageBuffer> loaded = MakeComponent<IImageBuffer>(new ImageBuffer());
    Call(reader, &IImageFile::PutFileName, path);
    Call(reader, &IImageFile::Load, loaded);
    unsigned char* pixels = nullptr;
    Call(loaded, &IImageBuffer::GetPixels, &pixels, 0);
    // 60 to 65 are the second save's pixels; had the first file stayed, they would be 50 to 55.
    EXPECT_EQ(std::vector<unsigned char>(pixels, pixels + 6), (std::vector<unsigned char>{60, 61, 62, 63, 64, 65}));
  }
  // A folder whose name is not UTF-8 either.
  const std::string folder = root_ + "/dossier-\xE9t\xE9";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  Call(file_, &IImageFile::PutFileName, folder + "/x.bmp");
  Call(file_, &IImageFile::Save, GreyImage(2, 2, 1));
  EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"x.bmp"});
}

TEST_F(ImageFileName, ANameThatStandsForNoBytesIsRefusedAndForgetsTheNameBefore) {
  const std::string kept = root_ + "/kept.bmp";
  Call(file_, &IImageFile::PutFileName, kept);
  Call(file_, &IImageFile::Save, GreyImage(2, 2, 1));

  // A high surrogate without its partner, a low one just below the escapes for bytes 0x80 to 0xFF
  // (U+DC80 to U+DCFF), and a name with a null inside. The last needs its length, 8 + 1 + 2 = 11
  // units, or the string would end at the null and become plain kept.bmp.
  const std::u16string refused[] = {u"a\xD800.bmp", u"\xDC7F.bmp", std::u16string(u"kept.bmp\0.x", 11)};
  for (const std::u16string& name : refused) {
    BSTR text = AllocComponentString(name);
    // Called directly, since Call would turn the failed status into an exception before it could
    // be compared.
    const HRESULT status = file_->PutFileName(text);
    FreeComponentString(text);
    EXPECT_EQ(status, MakeStatus(0x80070459u));
    EXPECT_EQ(ErrorNumber(), static_cast<int>(BmpError::BadFileName));
    // The earlier name is gone: nothing is loaded from or saved over it.
    ComponentRef<IImageBuffer> image = GreyImage(2, 2, 9);
    // kept.bmp exists and is loadable, so a component that still held its name would succeed here.
    // The number changes from BadFileName to CannotOpen, which is why the first is checked before
    // this call.
    EXPECT_THROW(Call(file_, &IImageFile::Load, image), ComponentError);
    EXPECT_EQ(ErrorNumber(), static_cast<int>(BmpError::CannotOpen));
    EXPECT_THROW(Call(file_, &IImageFile::Save, image), ComponentError);
    EXPECT_EQ(NamesIn(root_), std::vector<std::string>{"kept.bmp"});
  }
}

// Every failing operation leaves a number other than 0 (0 is success) and a description.
TEST_F(ImageFileName, NoFailureReportsErrorNumberZero) {
  ComponentRef<IImageBuffer> none;
  ComponentRef<IImageBuffer> colour = MakeComponent<IImageBuffer>(new ImageBuffer());
  Call(colour, &IImageBuffer::Allocate, 4, 4, 24, kKindColour);
  fs::create_directory(root_ + "/folder.bmp");
  // Each case receives its component as a parameter and does its own setup on it, so the cases do
  // not depend on their order.
  struct Failing {
    const char* what;
    std::function<void(const ComponentRef<IImageFile>&)> run;
  } failing[] = {
      {"load without a name", [&](auto& f) { Call(f, &IImageFile::Load, GreyImage(1, 1, 0)); }},
      {"load into no image",
       [&](auto& f) {
         Call(f, &IImageFile::PutFileName, root_ + "/x.bmp");
         Call(f, &IImageFile::Load, none);
       }},
      {"load a missing file",
       [&](auto& f) {
         // The odd byte takes the failure path through a name that is not UTF-8 as well.
         Call(f, &IImageFile::PutFileName, root_ + "/caf\xE9-missing.bmp");
         Call(f, &IImageFile::Load, GreyImage(1, 1, 0));
       }},
      {"load a folder",
       [&](auto& f) {
         Call(f, &IImageFile::PutFileName, root_ + "/folder.bmp");
         Call(f, &IImageFile::Load, GreyImage(1, 1, 0));
       }},
      {"save without a name", [&](auto& f) { Call(f, &IImageFile::Save, GreyImage(1, 1, 0)); }},
      {"save no image",
       [&](auto& f) {
         Call(f, &IImageFile::PutFileName, root_ + "/x.bmp");
         Call(f, &IImageFile::Save, none);
       }},
      {"save a colour image",
       [&](auto& f) {
         Call(f, &IImageFile::PutFileName, root_ + "/x.bmp");
         Call(f, &IImageFile::Save, colour);
       }},
      {"save over a folder",
       [&](auto& f) {
         Call(f, &IImageFile::PutFileName, root_ + "/folder.bmp");
         Call(f, &IImageFile::Save, GreyImage(1, 1, 0));
       }},
      {"a name that stands for no bytes",
       [&](auto& f) {
         BSTR text = AllocComponentString(u"\xD800");
         const HRESULT status = f->PutFileName(text);
         FreeComponentString(text);
         // The status becomes the exception the loop expects of every case, after the string is
         // freed, so that the throw does not leak it.
         if (Failed(status)) throw ComponentError(status);
       }},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.what);
    // A new component per case, so a number left by the case before cannot pass for this one's.
    ComponentRef<IImageFile> file = MakeComponent<IImageFile>(new ImageFile());
    EXPECT_THROW(f.run(file), ComponentError);
    // Starts at the very value that fails the check, so a call that leaves it untouched is caught.
    int number = 0;
    Call(file, &IImageFile::GetErrorNumber, &number);
    EXPECT_GT(number, 0);
  }
}

// The batch tool takes its file names as bytes from its command line.
TEST_F(ImageFileName, TheBatchToolMeasuresAFileWhoseNameIsNotUtf8) {
  const std::string path = root_ + "/caf\xE9.bmp";
  Call(file_, &IImageFile::PutFileName, path);
  Call(file_, &IImageFile::Save, GreyImage(512, 480, 0));
  const std::string errors = root_ + "/errors.txt";
  const pid_t child = ::fork();
  // The child only redirects its output and becomes the tool. If that fails it leaves through
  // _exit, so it never returns into the test, where TearDown would delete the parent's folder.
  if (child == 0) {
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(TARNWELL_MEASURE_PATH, TARNWELL_MEASURE_PATH, "--quiet", path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A tool killed by a signal has no exit status, so this comes before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  // Other statuses are accepted, even nonzero ones: the test asks whether the file was found and
  // loaded, not how the measurement turned out.
  EXPECT_NE(WEXITSTATUS(status), 2) << "2 means a file could not be loaded";
  EXPECT_NE(WEXITSTATUS(status), 127);
  std::ifstream in(errors);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(said, "");
}

}  // namespace
