#pragma once
// The verdict on a mean: OK exactly when reference - tolerance < mean < tolerance + reference.
// The bounds are computed and compared in this order so that the window and the batch tool agree
// to the last bit; a mean that is not a number is NG.
inline bool IsWithinTolerance(double mean, double reference, double tolerance) {
  const double lower = reference - tolerance;
  if (lower >= mean) return false;
  const double upper = tolerance + reference;
  return mean < upper;
}
