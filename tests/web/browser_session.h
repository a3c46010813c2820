#pragma once
// Debian's Chromium, headless, driven through chromedriver's WebDriver protocol on the loopback:
// a page loaded, scripts run in it, a screenshot taken. Unavailable where either is missing.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/unique_temp_folder.h"

namespace httplib {
class Client;
}

class BrowserSession {
 public:
  // Nothing, with why in reason, where Chromium or chromedriver is not installed or would not
  // start.
  static std::unique_ptr<BrowserSession> Start(std::string& reason);
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  bool Open(const std::string& url);
  // The script's return value; null when it failed.
  nlohmann::json Run(const std::string& script);
  // Runs script until it returns expected or the deadline passes; the last value.
  nlohmann::json WaitFor(const std::string& script, const nlohmann::json& expected, std::chrono::seconds deadline);
  bool Screenshot(const std::filesystem::path& png);

 private:
  BrowserSession();
  nlohmann::json Command(const std::string& method, const std::string& path, const nlohmann::json& body);

  TemporaryFolder profile_{"tarnwell-chromium"};
  pid_t driver_ = -1;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
};
