#pragma once
// The capture component's error numbers: what GetErrorNumber gives after a failure, with the
// status the failing operation returns and the summary in Japanese, which starts every
// description the operator sees. ERRORS.md lists the same table, with the English text, for the
// README.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "components/runtime/status.h"

enum class CaptureError : int {
  kNone = 0,
  // The settings file.
  kNoSettingsFile = 10,
  kSettingsFileMissing = 11,
  kSettingsFileUnreadable = 12,
  kSettingsMalformed = 13,
  kNoCaptureSection = 14,
  kNoSource = 15,
  kBadTimeout = 16,
  kSettingsFileTooLarge = 17,
  // The source element.
  kGStreamerUnavailable = 20,
  kSourceUnparsable = 21,
  kUnknownElement = 22,
  kNotOneElement = 23,
  kNotVideoSource = 24,
  kConversionMissing = 25,
  kSourceNotLinkable = 26,
  kSourceNotAllowed = 27,
  kPropertyRefused = 28,
  kNotVideoDevice = 29,
  // Starting the device.
  kDeviceFailed = 30,
  kDeviceStartTimeout = 31,
  kAlreadyOpen = 32,
  kDeviceStillStuck = 33,
  kCameraNameShared = 34,
  kCameraChanged = 35,
  // Capturing.
  kNotOpen = 40,
  kNoImage = 41,
  kEndOfStream = 42,
  kStreamError = 43,
  kGrabTimeout = 44,
  kBadFrame = 45,
  kImageRefused = 46,
};

struct CaptureErrorEntry {
  CaptureError number;
  HRESULT status;
  const char* summary;   // English, for integrators (ERRORS.md, the README)
  const char* japanese;  // what the operator reads
};

// The Windows "wait operation timed out" code, so a timeout reads as one in the status too.
inline constexpr HRESULT kStatusTimeout = StatusFromSystemError(1460);
// "Access denied", for what the settings file may not ask for.
inline constexpr HRESULT kStatusRefused = StatusFromSystemError(5);

inline constexpr CaptureErrorEntry kCaptureErrors[] = {
    {CaptureError::kNone, S_OK, "no failure", "エラーはありません"},
    {CaptureError::kNoSettingsFile, E_FAIL, "no settings file is named", "設定ファイルが指定されていません"},
    {CaptureError::kSettingsFileMissing, E_FAIL, "the settings file does not exist", "設定ファイルがありません"},
    {CaptureError::kSettingsFileUnreadable, E_FAIL, "the settings file cannot be read (or is not a regular file)",
     "設定ファイルを読み込めません（または通常のファイルではありません）"},
    {CaptureError::kSettingsMalformed, E_FAIL,
     "a line of the settings file is not a [section], a key = value pair or a comment, names an unknown or repeated "
     "key, or holds a NUL byte",
     "設定ファイルの行が [セクション]、キー = 値、コメントのどれでもないか、不明なキーか重複したキーを指定しているか、"
     "NUL バイトを含んでいます"},
    {CaptureError::kNoCaptureSection, E_FAIL, "the settings file has no [capture] section",
     "設定ファイルに [capture] セクションがありません"},
    {CaptureError::kNoSource, E_FAIL, "the [capture] section gives no source, or an empty one",
     "[capture] セクションに source がないか、空です"},
    {CaptureError::kBadTimeout, E_FAIL, "timeout_ms is not a whole number of milliseconds from 1 to 60000",
     "timeout_ms が 1 から 60000 までのミリ秒の整数ではありません"},
    {CaptureError::kSettingsFileTooLarge, E_FAIL, "the settings file is larger than 64 KiB",
     "設定ファイルが 64 KiB を超えています"},
    {CaptureError::kGStreamerUnavailable, E_FAIL, "GStreamer cannot be initialised", "GStreamer を初期化できません"},
    {CaptureError::kSourceUnparsable, E_FAIL,
     "the source is not a valid element description (syntax, unknown or read-only property, bad value)",
     "source が正しい要素の記述ではありません（構文、不明または書込み不可のプロパティ、不正な値）"},
    {CaptureError::kUnknownElement, E_FAIL, "the source names an element that is not installed",
     "source の要素がインストールされていません"},
    {CaptureError::kNotOneElement, E_FAIL,
     "the source is more than one element (a link with !, several elements or a bin)",
     "source が一つの要素ではありません（! による接続、複数の要素、ビン）"},
    {CaptureError::kNotVideoSource, E_FAIL,
     "the source element is not a video source (its klass lacks Source and Video)",
     "source の要素がビデオソースではありません"},
    {CaptureError::kConversionMissing, E_FAIL,
     "the conversion (videoconvert, videoscale, capsfilter, appsink) cannot be built: an element is missing",
     "変換（videoconvert、videoscale、capsfilter、appsink）を組み立てられません：要素がありません"},
    {CaptureError::kSourceNotLinkable, E_FAIL, "the source's output cannot be linked to the conversion",
     "source の出力を変換に接続できません"},
    {CaptureError::kSourceNotAllowed, kStatusRefused,
     "the source element is a video source but not one of the allowed camera sources",
     "source の要素は許可されたカメラソースではありません"},
    {CaptureError::kPropertyRefused, kStatusRefused,
     "a property of the source is refused: its value would be an element, caps, a structure, a description or "
     "another object, it names a file, an address or the element, or it asks for a camera feature outside the "
     "allowed set or a size or count beyond its bound",
     "source のプロパティは使えません：値が要素、caps、構造体、記述、その他のオブジェクトになるか、ファイル、"
     "アドレスまたは要素名を指定するか、許可されていないカメラ機能か上限を超える大きさ・数を求めています"},
    {CaptureError::kNotVideoDevice, kStatusRefused,
     "the device property names no V4L2 video capture device that can be opened",
     "device プロパティが開ける V4L2 ビデオ取込みデバイスを指定していません"},
    {CaptureError::kDeviceFailed, E_FAIL, "the device reported an error while starting",
     "デバイスが開始中にエラーを報告しました"},
    {CaptureError::kDeviceStartTimeout, kStatusTimeout, "the device did not start within the timeout",
     "デバイスがタイムアウト時間内に開始しませんでした"},
    {CaptureError::kAlreadyOpen, E_UNEXPECTED, "Open was called while the device is open",
     "デバイスが開いているのに Open が呼ばれました"},
    {CaptureError::kDeviceStillStuck, E_FAIL,
     "an earlier Open of the same source element is still stuck in its driver; it is not opened again until that "
     "ends",
     "以前に開こうとした同じソース要素がまだドライバーの中で止まっています。それが終わるまで開きません"},
    {CaptureError::kCameraNameShared, kStatusRefused,
     "more than one device answers to the camera-name (or, without one, more than one camera answers): none is "
     "used",
     "camera-name に複数の機器が応答しました（camera-name がないときは複数のカメラ）。どれも使いません"},
    {CaptureError::kCameraChanged, kStatusRefused,
     "the camera that answers is not the one first opened (its address or MAC differs): it is not used",
     "応答したカメラは最初に開いたカメラではありません（アドレスまたは MAC が異なります）。使いません"},
    {CaptureError::kNotOpen, E_UNEXPECTED, "Grab was called while no device is open",
     "デバイスが開いていないのに Grab が呼ばれました"},
    {CaptureError::kNoImage, E_POINTER, "the image argument is null", "画像の引数が null です"},
    {CaptureError::kEndOfStream, E_FAIL, "the source has ended: there is no new frame",
     "ソースが終了しました：新しいフレームはありません"},
    {CaptureError::kStreamError, E_FAIL, "the device reported an error while capturing",
     "デバイスが取込み中にエラーを報告しました"},
    {CaptureError::kGrabTimeout, kStatusTimeout, "no new frame came within the timeout",
     "タイムアウト時間内に新しいフレームが来ませんでした"},
    {CaptureError::kBadFrame, E_FAIL, "the frame is not 512 x 480, 8-bit grey",
     "フレームが 512 × 480、8 ビットグレイではありません"},
    {CaptureError::kImageRefused, E_FAIL, "the image refused the frame's format or pixels",
     "画像がフレームの形式または画素を受け付けませんでした"},
};

constexpr const CaptureErrorEntry& FindCaptureError(CaptureError number) {
  for (const CaptureErrorEntry& entry : kCaptureErrors)
    if (entry.number == number) return entry;
  return kCaptureErrors[0];
}

// A piece of outside text for a message: in double quotes and cut short, so that no message
// carries a whole line or file, and the reason, written before it, is never cut off.
inline std::string QuoteShort(std::string_view text, std::size_t longest = 40) {
  std::string quoted = "\"";
  quoted.append(text.substr(0, longest));
  if (text.size() > longest) quoted.append("...");
  quoted.push_back('"');
  return quoted;
}

// A failure on its way to the caller: its number and a description naming the fault.
struct CaptureFailure {
  CaptureError number;
  std::string description;
};
using MaybeFailure = std::optional<CaptureFailure>;
