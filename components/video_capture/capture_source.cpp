/*
 * Turns the source text of a settings file into one configured GStreamer element, through four
 * steps meant to run in order: split the text, check it against the installed element, resolve
 * devices and buffer counts, create the element. A SourceDescription carries the data from one
 * step to the next, and each step returns a CaptureFailure to refuse or nullopt to go on.
 * Splitting needs no GStreamer, while the check and the creation both convert values through
 * ValueFromText, so a value is judged by the same conversion that later sets it. The allow-list is
 * the one piece of state changed at run time and has its own mutex.
 */
#include "components/video_capture/capture_source.h"

#include "components/video_capture/camera_discovery.h"
#include "components/video_capture/camera_features.h"

#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Guards allowedSources. It is not recursive, so a function that holds it must not call IsAllowed
// or AllowedCaptureSources, which lock it themselves.
std::mutex allowedMutex;
std::vector<std::string> allowedSources = {"v4l2src", "aravissrc", "dc1394src", "libcamerasrc", "videotestsrc"};

// The reason comes first and the source is quoted only in part: it may be a whole line of any file.
CaptureFailure Unparsable(std::string_view text, const std::string& why) {
  return {CaptureError::kSourceUnparsable, "the source " + why + ": " + QuoteShort(text)};
}

// Neither a dot nor a colon is in the set, which is how pad references and child properties such
// as a::b fail the name checks. The cast matters because isalnum is undefined for negative char
// values.
bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '+';
}

// Only space and tab separate words; a line break is no blank and ends up refused by ReadWord as a
// control character.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One blank-separated word: the part before its first = and, when there is one, the value after
// it with quotes and escapes taken out.
struct Word {
  std::string name;
  // Tells a= (a property with an empty value) from a bare a, which ParseSourceDescription refuses
  // after the element's name.
  bool hasValue = false;
  std::string value;
};

// Expects at on the first character of a word and leaves it on the blank after the word or at the
// end of the text. For camera-name="A B" it yields the name camera-name and the value A B, because
// blanks inside quotes are consumed by the inner loop. After a failure, at and word are left half
// advanced.
MaybeFailure ReadWord(std::string_view text, std::size_t& at, Word& word) {
  std::string* into = &word.name;
  while (at < text.size() && !IsBlank(text[at])) {
    const char c = text[at];
    // Reached only outside quotes, so a quoted value may contain !, ( and ) as ordinary
    // characters.
    if (c == '!')
      return CaptureFailure{CaptureError::kNotOneElement,
                            "the source links elements with !; name one video source: " + QuoteShort(text)};
    if (c == '(' || c == ')')
      return CaptureFailure{CaptureError::kNotOneElement,
                            "the source groups elements into a bin with ( ): " + QuoteShort(text)};
    // Only the first = splits the word; a later one is part of the value, so a=b=c gives the value
    // b=c.
    if (c == '=' && !word.hasValue) {
      word.hasValue = true;
      into = &word.value;
      ++at;
      continue;
    }
    if (c == '"') {
      if (!word.hasValue) return Unparsable(text, "has a double quote outside a property's value");
      // Copies up to the closing quote and stops on it; the increment after the loop steps past
      // it. The word then goes on, so a="x y"z gives the value x yz.
      for (++at;; ++at) {
        if (at >= text.size()) return Unparsable(text, "has a double quote that is not closed");
        if (text[at] == '"') break;
        if (text[at] == '\\') {
          // Looks at the escaped character before moving onto it. Since the test for a closing
          // quote has already run in this turn, an escaped quote is copied below instead of ending
          // the value.
          if (at + 1 >= text.size() || (text[at + 1] != '"' && text[at + 1] != '\\'))
            return Unparsable(text, "has a backslash in quotes that is neither \\\" nor \\\\");
          ++at;
        }
        // This also refuses a NUL, so the later c_str() calls hand on the whole value.
        if (static_cast<unsigned char>(text[at]) < 0x20 && text[at] != '\t')
          return Unparsable(text, "has a control character");
        into->push_back(text[at]);
      }
      ++at;
      continue;
    }
    // Characters the pipeline syntax reads as casts, lists, ranges or escapes; a value that needs
    // one goes in double quotes.
    if (std::string_view("\\'{}[]<>,;`$").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20)
      return Unparsable(text, "has " + QuoteShort(std::string_view(&text[at], 1)) +
                                  " outside double quotes; put a value that needs it in double quotes");
    // Bytes from 0x80 up arrive here, as the unsigned cast keeps them out of the control character
    // test; UTF-8 text therefore needs no quotes.
    into->push_back(c);
    ++at;
  }
  return std::nullopt;
}

bool IsAllowed(const std::string& factory) {
  const std::lock_guard<std::mutex> lock(allowedMutex);
  return std::find(allowedSources.begin(), allowedSources.end(), factory) != allowedSources.end();
}

std::string AllowedList() {
  std::string list;
  for (const std::string& name : AllowedCaptureSources()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// Compares whole parts between slashes, in any order: Source/Video passes, Source/Audio and
// VideoSource do not.
bool IsVideoSourceKlass(std::string_view klass) {
  bool source = false, video = false;
  std::size_t start = 0;
  // With start equal to the size, find returns npos and the last part is empty; start then becomes
  // size + 1 and the loop ends. An empty klass thus takes one turn and gives false.
  while (start <= klass.size()) {
    const std::size_t end = std::min(klass.find('/', start), klass.size());
    const std::string_view part = klass.substr(start, end - start);
    source = source || part == "Source";
    video = video || part == "Video";
    start = end + 1;
  }
  return source && video;
}

// Properties whose text names something in the file system or on the network: a settings file
// names a camera, never where anything is written or sent.
bool NamesAFile(std::string_view property) {
  // Matches anywhere in the name and without regard to case, so direction matches through dir.
  // CheckProperty asks this for string properties only.
  std::string lower(property);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"location", "file", "path", "dir", "uri", "url", "dump", "log", "socket", "host"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool TakesPlainValue(GType type) {
  // An element's own enum and flags types are derived types, so the switch looks at the
  // fundamental type. Boxed values, objects, pointers and GStreamer's own types such as fractions
  // fall to the default.
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_BOOLEAN:
    case G_TYPE_CHAR:
    case G_TYPE_UCHAR:
    case G_TYPE_INT:
    case G_TYPE_UINT:
    case G_TYPE_LONG:
    case G_TYPE_ULONG:
    case G_TYPE_INT64:
    case G_TYPE_UINT64:
    case G_TYPE_FLOAT:
    case G_TYPE_DOUBLE:
    case G_TYPE_STRING:
    case G_TYPE_ENUM:
    case G_TYPE_FLAGS: return true;
    default: return false;
  }
}

// Releases the reference that gst_element_factory_find and gst_plugin_feature_load give their
// caller; unique_ptr does not call it for null.
struct FactoryUnref {
  void operator()(GstElementFactory* factory) const { gst_object_unref(factory); }
};
using FactoryPtr = std::unique_ptr<GstElementFactory, FactoryUnref>;

// Converts the text into the property's type and range; value is initialised by the caller's
// type. False when the text is no value of that type or lies outside the property's range.
bool ValueFromText(GParamSpec* paramSpec, const std::string& text, GValue* value) {
  // The value must come in as G_VALUE_INIT. From here on it is initialised even when the function
  // returns false, so the caller has to unset it in both cases.
  g_value_init(value, paramSpec->value_type);
  // Strings are taken as they stand: gst_value_deserialize applies quoting rules of its own, and
  // ReadWord has already removed the quotes and escapes.
  if (G_TYPE_FUNDAMENTAL(paramSpec->value_type) == G_TYPE_STRING) {
    g_value_set_string(value, text.c_str());
    return true;
  }
  if (text.empty() || !gst_value_deserialize(value, text.c_str())) return false;
  // g_param_value_validate returns true when it had to change the value to make it fit, hence the
  // negation. For a range of 0 to 100, the text 150 would be clamped to 100 and is refused
  // instead.
  return !g_param_value_validate(paramSpec, value);
}

// Counts and sizes that any element's property may ask for, so that none can exhaust memory.
struct Bound {
  const char* property;
  // Both ends are allowed: a blocksize of 16777216 passes, 16777217 does not.
  long long min;
  long long max;
};
constexpr Bound kBounds[] = {
    // The frame buffers a camera source keeps: aravissrc's, and dc1394src's DMA ring.
    {"num-arv-buffers", 1, kMaxCameraBuffers},
    {"dma", 1, kMaxCameraBuffers},
    {"blocksize", 0, 16 * 1024 * 1024},
};

// Element properties that set what a camera feature sets are bounded as the feature is, so that no
// other name reaches the camera's registers with a value the feature refuses. -1, aravissrc's
// "leave the camera's own value", stays allowed where the element takes it.
struct SameAsFeature {
  const char* property;
  const char* feature;
};
constexpr SameAsFeature kSameAsFeatures[] = {
    {"exposure", "ExposureTime"},     {"gain", "Gain"},        {"h-binning", "BinningHorizontal"},
    {"v-binning", "BinningVertical"}, {"offset-x", "OffsetX"}, {"offset-y", "OffsetY"},
};

// Compares the converted number; the text in property.value serves only for the message. A
// property in neither table passes.
MaybeFailure CheckBounds(const std::string& named, const SourceProperty& property, double number) {
  for (const Bound& bound : kBounds)
    if (property.name == bound.property && (number < bound.min || number > bound.max))
      return CaptureFailure{CaptureError::kPropertyRefused, named + " is bounded to " + std::to_string(bound.min) +
                                                                " to " + std::to_string(bound.max) + ", not " +
                                                                QuoteShort(property.value)};
  for (const SameAsFeature& same : kSameAsFeatures) {
    if (property.name != same.property) continue;
    const std::optional<FeatureRange> range = CameraFeatureRange(same.feature);
    // ValueFromText has already applied the property's own range, so a -1 that gets this far is
    // one the element accepts.
    if (!range || number == -1 || (number >= range->min && number <= range->max)) continue;
    return CaptureFailure{CaptureError::kPropertyRefused, named + " is bounded to " + RangeText(*range) +
                                                              ", as the feature " + same.feature + " is, not " +
                                                              QuoteShort(property.value)};
  }
  return std::nullopt;
}

// Gives nullopt for types GLib cannot turn into a double, which CheckProperty then leaves without
// bounds. Booleans are left out explicitly, as a true or false is no quantity to bound.
std::optional<double> NumberOf(const GValue& value) {
  if (!g_value_type_transformable(G_VALUE_TYPE(&value), G_TYPE_DOUBLE) ||
      G_TYPE_FUNDAMENTAL(G_VALUE_TYPE(&value)) == G_TYPE_BOOLEAN)
    return std::nullopt;
  GValue converted = G_VALUE_INIT;
  g_value_init(&converted, G_TYPE_DOUBLE);
  std::optional<double> number;
  if (g_value_transform(&value, &converted)) number = g_value_get_double(&converted);
  g_value_unset(&converted);
  return number;
}

// Runs from the property's existence to its value, and the first test that fails decides the
// message. It expects names with - instead of _, as ParseSourceDescription stores them, and klass
// must stay referenced by the caller.
MaybeFailure CheckProperty(const std::string& element, GObjectClass* klass, const SourceProperty& property) {
  const std::string named = "the property " + property.name + " of " + element;
  GParamSpec* paramSpec = g_object_class_find_property(klass, property.name.c_str());
  if (!paramSpec) return CaptureFailure{CaptureError::kSourceUnparsable, element + " has no property " + property.name};
  // CreateSourceElement sets properties on a finished element, which is too late for a
  // construct-only one.
  if (!(paramSpec->flags & G_PARAM_WRITABLE) || (paramSpec->flags & G_PARAM_CONSTRUCT_ONLY))
    return CaptureFailure{CaptureError::kSourceUnparsable, named + " cannot be set"};
  if (!TakesPlainValue(paramSpec->value_type))
    return CaptureFailure{CaptureError::kPropertyRefused,
                          named + " takes a " + g_type_name(paramSpec->value_type) +
                              "; a settings file gives only numbers, booleans, texts and named values"};
  if (G_TYPE_FUNDAMENTAL(paramSpec->value_type) == G_TYPE_STRING && NamesAFile(property.name))
    return CaptureFailure{CaptureError::kPropertyRefused,
                          named + " names a file or an address; a settings file may not name one"};
  if (property.name == "name")
    return CaptureFailure{CaptureError::kPropertyRefused,
                          named + " is refused: the capture names the elements of its pipeline itself"};
  GValue value = G_VALUE_INIT;
  // A trial conversion: the result is used for the bounds and dropped, and CreateSourceElement
  // converts the text again.
  const bool valid = ValueFromText(paramSpec, property.value, &value);
  const std::optional<double> number = valid ? NumberOf(value) : std::nullopt;
  g_value_unset(&value);
  if (!valid)
    return CaptureFailure{CaptureError::kSourceUnparsable, named + " (" + g_type_name(paramSpec->value_type) +
                                                               ") does not take " + QuoteShort(property.value)};
  if (number)
    if (MaybeFailure failure = CheckBounds(named, property, *number)) return failure;
  if (element == "aravissrc" && property.name == "features") return CheckCameraFeatures(property.value);
  // This holds for the description as the file gives it. ResolveSourceDescription later writes the
  // found device's own name into the same property, so the check belongs before that step.
  if (property.name == "camera-name" && IsNetworkAddress(property.value))
    return CaptureFailure{
        CaptureError::kPropertyRefused,
        named + " is an address; name the camera as its discovery lists it: " + QuoteShort(property.value)};
  return std::nullopt;
}

}  // namespace

MaybeFailure ParseSourceDescription(std::string_view text, SourceDescription& parsed) {
  // Filled first and copied to parsed at the end, so a failure leaves the caller's description
  // untouched.
  SourceDescription read;
  std::size_t at = 0;
  bool first = true;
  // Each turn skips blanks and reads one word. ReadWord starts on a non-blank character and so
  // either moves on or fails, which ends the loop at the latest with the text.
  for (;;) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at >= text.size()) break;
    Word word;
    if (MaybeFailure failure = ReadWord(text, at, word)) return failure;
    if (first) {
      first = false;
      if (word.hasValue || word.name.empty()) return Unparsable(text, "does not start with the name of an element");
      if (!std::all_of(word.name.begin(), word.name.end(), IsNameCharacter))
        return Unparsable(text, "does not start with the name of an element");
      read.element = word.name;
      continue;
    }
    if (!word.hasValue)
      return CaptureFailure{CaptureError::kNotOneElement, "the source names " + QuoteShort(word.name) +
                                                              " after the element: a second element or a pad; "
                                                              "name one video source with its properties: " +
                                                              QuoteShort(text)};
    if (word.name.empty() || !std::isalpha(static_cast<unsigned char>(word.name[0])) ||
        !std::all_of(word.name.begin(), word.name.end(), IsNameCharacter))
      return Unparsable(text, "sets " + QuoteShort(word.name) + ", which is not a property name of the element itself");
    // GStreamer reads _ and - alike in property names; so does the check for a repeated one.
    std::string name = word.name;
    // The later steps compare with names such as num-arv-buffers and camera-name. Without this,
    // num_arv_buffers=500 would miss its entry in kBounds.
    std::replace(name.begin(), name.end(), '_', '-');
    for (const SourceProperty& earlier : read.properties)
      if (earlier.name == name) return Unparsable(text, "sets " + name + " twice");
    read.properties.push_back({name, word.value});
  }
  if (read.element.empty()) return Unparsable(text, "names no element");
  parsed = read;
  return std::nullopt;
}

MaybeFailure CheckSourceDescription(const SourceDescription& source) {
  const std::string& name = source.element;
  FactoryPtr factory(gst_element_factory_find(name.c_str()));
  if (!factory) {
    const bool upper = std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isupper(c) != 0; });
    return CaptureFailure{CaptureError::kUnknownElement, "the source names " + name +
                                                             ", which is not an installed element" +
                                                             (upper ? " (element names are lower case)" : "")};
  }
  const char* klass = gst_element_factory_get_metadata(factory.get(), GST_ELEMENT_METADATA_KLASS);
  if (!klass || !IsVideoSourceKlass(klass))
    return CaptureFailure{CaptureError::kNotVideoSource, "the source names " + name + ", a " +
                                                             (klass ? klass : "unclassified") +
                                                             " element, not a video source (Source/Video)"};
  // Up to here only the registry's metadata is used. The plugin's code is loaded below, after the
  // name has passed the allow-list.
  if (!IsAllowed(name))
    return CaptureFailure{
        CaptureError::kSourceNotAllowed,
        "the source names " + name + ", which is not one of the camera sources allowed: " + AllowedList()};

  // Loading may return a different factory object from the one passed in, or null, so it gets its
  // own pointer. The element type is known only once the plugin is loaded.
  FactoryPtr loaded(GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory.get()))));
  const GType type = loaded ? gst_element_factory_get_element_type(loaded.get()) : G_TYPE_INVALID;
  if (type == G_TYPE_INVALID)
    return CaptureFailure{CaptureError::kUnknownElement, "the plugin of " + name + " cannot be loaded"};
  if (g_type_is_a(type, GST_TYPE_BIN))
    return CaptureFailure{CaptureError::kNotOneElement, "the source names " + name + ", which is a bin"};

  // The class gives access to the property specifications without creating an element. They are
  // used in the loop, so the reference is released after it.
  GObjectClass* objectClass = G_OBJECT_CLASS(g_type_class_ref(type));
  MaybeFailure failure;
  // Stops at the first failure with break, not return, so that the class reference is still
  // released.
  for (const SourceProperty& property : source.properties)
    if ((failure = CheckProperty(name, objectClass, property))) break;
  g_type_class_unref(objectClass);
  return failure;
}

MaybeFailure ResolveSourceDescription(const SourceDescription& source, VideoDeviceNode& node, CameraLookup& camera,
                                      SourceDescription& resolved) {
  // Copied before anything can fail, so after a failure resolved may hold a partly changed
  // description.
  resolved = source;
  // Searches anew on each call, because push_back below may invalidate iterators found earlier.
  const auto find = [&](const char* name) {
    return std::find_if(resolved.properties.begin(), resolved.properties.end(),
                        [&](const SourceProperty& property) { return property.name == name; });
  };
  // v4l2src opens /dev/video0 when no device is named; that one is checked too.
  if (resolved.element == "v4l2src" && find("device") == resolved.properties.end())
    resolved.properties.push_back({"device", "/dev/video0"});
  // Applies to any element that has a device property, not only v4l2src. The path is replaced so
  // that the element gets the node that was opened here.
  if (const auto device = find("device"); device != resolved.properties.end()) {
    if (MaybeFailure failure = node.Open(device->value)) return failure;
    device->value = node.PathForGStreamer();
  }
  if (resolved.element == "aravissrc") {
    // The element is handed the device found, never the name to look up itself.
    const auto name = find("camera-name");
    DiscoveredCamera found;
    if (MaybeFailure failure = camera.discovery.Find(name == resolved.properties.end() ? "" : name->value,
                                                     camera.expected, camera.deadline, found))
      return failure;
    // Set only after a successful lookup; a failed one leaves camera.found as it was.
    camera.found = found;
    if (name == resolved.properties.end()) {
      resolved.properties.push_back({"camera-name", found.NameForAravis()});
    } else {
      name->value = found.NameForAravis();
    }
  }
  // Their own defaults, 50 (aravissrc) and 10 (dc1394src) buffers of the camera's full frame, may
  // be far more than the station has.
  const char* buffers = resolved.element == "aravissrc"   ? "num-arv-buffers"
                        : resolved.element == "dc1394src" ? "dma"
                                                          : nullptr;
  // A count given in the file has already passed CheckBounds, so with this default the element
  // gets at most kMaxCameraBuffers either way.
  if (buffers && find(buffers) == resolved.properties.end())
    resolved.properties.push_back({buffers, std::to_string(kMaxCameraBuffers)});
  return std::nullopt;
}

MaybeFailure CreateSourceElement(const SourceDescription& source, GstElement*& created) {
  created = nullptr;
  // With a null name GStreamer generates a unique one, in line with the refusal of the name
  // property in CheckProperty.
  GstElement* element = gst_element_factory_make(source.element.c_str(), nullptr);
  if (!element)
    return CaptureFailure{CaptureError::kUnknownElement, "the element " + source.element + " cannot be created"};
  for (const SourceProperty& property : source.properties) {
    GParamSpec* paramSpec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property.name.c_str());
    GValue value = G_VALUE_INIT;
    // If the property is missing, the conversion is skipped and value stays uninitialised, which
    // is why the unset below depends on G_IS_VALUE.
    const bool valid = paramSpec && ValueFromText(paramSpec, property.value, &value);
    if (valid) g_object_set_property(G_OBJECT(element), property.name.c_str(), &value);
    if (G_IS_VALUE(&value)) g_value_unset(&value);
    if (!valid) {
      // The new element's reference is floating; sinking it first makes it an owned one, and the
      // unref then releases the half-configured element.
      gst_object_unref(gst_object_ref_sink(element));
      return CaptureFailure{CaptureError::kSourceUnparsable,
                            "the property " + property.name + " of " + source.element + " cannot be set"};
    }
  }
  created = element;
  return std::nullopt;
}

// Built from the tables CheckBounds reads, so the description follows the limits when they change.
// A property whose feature has no range is left out, as it is not bounded there either.
std::vector<std::pair<std::string, std::string>> DescribePropertyBounds() {
  std::vector<std::pair<std::string, std::string>> bounds;
  for (const Bound& bound : kBounds)
    bounds.emplace_back(bound.property, std::to_string(bound.min) + " to " + std::to_string(bound.max));
  for (const SameAsFeature& same : kSameAsFeatures)
    if (const std::optional<FeatureRange> range = CameraFeatureRange(same.feature))
      bounds.emplace_back(same.property, RangeText(*range));
  return bounds;
}

// Returns a copy, so callers such as AllowedList can walk it without holding the mutex.
std::vector<std::string> AllowedCaptureSources() {
  const std::lock_guard<std::mutex> lock(allowedMutex);
  return allowedSources;
}

// An added element must still pass the other tests of CheckSourceDescription: a Source and Video
// class, no bin, and checked properties.
void AllowCaptureSource(const std::string& factory) {
  // Called before the lock is taken, since IsAllowed locks the same mutex and would otherwise
  // deadlock.
  if (IsAllowed(factory)) return;
  const std::lock_guard<std::mutex> lock(allowedMutex);
  allowedSources.push_back(factory);
}
