#pragma once
// One inspection as every part of the program passes it on: where the circle was, what it was
// judged against, the mean (or none), how long the mean took and the verdict. The window's
// Measure makes it; the trend, the results log, the results database, live mode, the line links
// and the batch tool consume it. Standard library only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The inspection circle in image pixels; the defaults are the window's start-up circle.
struct Circle {
  double centerX = 100.0;
  double centerY = 100.0;
  double radius = 50.0;
};

// What a mean is judged against; the defaults are the window's start-up criteria.
struct Criteria {
  double reference = 128.0;
  double tolerance = 20.0;
};

enum class Verdict { kNone, kOk, kNg };

struct Measurement {
  std::chrono::system_clock::time_point time;
  // The picture's file path, "camera", or "none" before any picture came in.
  std::string source;
  // The recipe's name; empty when none is open.
  std::string recipe;
  // What the PLC named the part and its lot before the trigger (UTF-8); empty when it did not.
  std::string partId;
  std::string lot;
  Circle circle;
  Criteria criteria;
  // Nothing when the circle could not be measured.
  std::optional<double> mean;
  double processingTimeUs = 0.0;
  Verdict verdict = Verdict::kNone;
};

// The circle mean's answer as a mean: -1 (its "cannot measure") and not-a-number are none.
std::optional<double> MeanOrNone(double circleMean);

// The verdict on a mean: OK exactly when reference - tolerance < mean < tolerance + reference
// (see judgement.h); none without a mean.
Verdict VerdictOf(std::optional<double> mean, const Criteria& criteria);

// "OK", "NG", or "" for none: the name written into logs, databases and messages.
std::string_view VerdictName(Verdict verdict);
