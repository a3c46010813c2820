#pragma once
// Keeps the memory of the pictures being measured at once under a budget, whatever --jobs says:
// a job asks for what its file may need before it loads it, and waits while that does not fit.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// What measuring the file may hold at its peak, from its size and its headers alone: every
// picture the load and the reset make (the file's bytes beside the decoded picture, its grey
// levels, the picture cropped or padded to the window's width and then to its height) and a
// fixed allowance for the rest.
std::uint64_t EstimateMeasureBytes(const std::string& path, bool asLoaded);

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : budget_(bytes) {}

  // Waits, in the order asked, until `bytes` fit beside what is held; more than the whole budget
  // waits until nothing is held and then holds all of it, so a large picture runs alone rather
  // than fail. Returns what is held, for Release.
  std::uint64_t Acquire(std::uint64_t bytes);
  void Release(std::uint64_t held);

  std::uint64_t budget() const { return budget_; }
  std::uint64_t Peak();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint64_t budget_;
  std::uint64_t held_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};
