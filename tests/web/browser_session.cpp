/*
 * Runs a headless Chromium for the tests by sending WebDriver commands over HTTP to a chromedriver
 * child process on 127.0.0.1. Start finds both programs, spawns the driver, polls until it answers
 * and opens a session, whose id goes into the path of later commands. Those go through Command,
 * which unwraps the reply's value member. Destruction runs in reverse: the session is deleted
 * while the driver can still answer, then the driver is stopped and reaped.
 */
#include "tests/web/browser_session.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/loopback_port.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::optional<std::string> OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // The last entry has no colon after it, so end falls back to the length: for "/usr/bin:/bin"
    // start goes 0, 9, 14 and the loop stops. An empty entry or an unset PATH leaves the bare
    // program name, looked up in the working directory.
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

std::string Base64Decode(const std::string& text) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (const char c : text) {
    const std::size_t index = kAlphabet.find(c);
    if (index == std::string::npos) continue;
    // Six bits come in per character and a byte leaves once eight are there: in "TWFu", T (19) and
    // W (22) make 1238, and 1238 >> 4 is 77, 'M', with four bits kept for the next byte.
    value = (value << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

// Defined here because client_'s deleter needs the complete httplib::Client, which the header only
// forward-declares.
BrowserSession::BrowserSession() = default;

std::unique_ptr<BrowserSession> BrowserSession::Start(std::string& reason) {
  const std::optional<std::string> chromium = OnPath("chromium");
  const std::optional<std::string> driver = OnPath("chromedriver");
  if (!chromium || !driver) {
    reason = "chromium and chromedriver are not installed";
    return nullptr;
  }
  std::unique_ptr<BrowserSession> session(new BrowserSession);
  int port = 0;
  {
    // chromedriver takes a port number only: the kernel's choice, handed over at once.
    LoopbackPort reserved;
    port = reserved.port();
  }
  const std::string portArgument = "--port=" + std::to_string(port);
  const char* argv[] = {driver->c_str(), portArgument.c_str(), "--allowed-ips=127.0.0.1", nullptr};
  // Once this succeeds driver_ holds the child's pid, so each later early return stops the driver
  // through the session's destructor.
  if (posix_spawn(&session->driver_, driver->c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    reason = "chromedriver did not start";
    return nullptr;
  }
  session->client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  session->client_->set_read_timeout(60, 0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // A fresh driver refuses connections until it listens; a reply of whatever HTTP status ends the
  // wait.
  while (!session->client_->Get("/status")) {
    if (std::chrono::steady_clock::now() > deadline) {
      reason = "chromedriver did not answer";
      return nullptr;
    }
    std::this_thread::sleep_for(50ms);
  }
  // Chromium's own connections go nowhere on a closed network; as root it needs --no-sandbox.
  std::vector<std::string> arguments = {"--headless=new",
                                        "--disable-gpu",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--window-size=1280,1024",
                                        "--user-data-dir=" + session->profile_.path().string()};
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  const nlohmann::json capabilities = {
      {"capabilities", {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", *chromium}, {"args", arguments}}}}}}}};
  const nlohmann::json answer = session->Command("POST", "/session", capabilities);
  // Covers both failures: Command's null has no members, and a WebDriver error is an object
  // without sessionId.
  if (!answer.contains("sessionId")) {
    reason = "chromium did not start: " + answer.dump();
    return nullptr;
  }
  session->session_ = answer["sessionId"];
  return session;
}

BrowserSession::~BrowserSession() {
  if (!session_.empty()) Command("DELETE", "/session/" + session_, nullptr);
  // The guard matters: kill with -1, the initial value, would signal every process this user may
  // signal. Members are destroyed after this body, so the profile folder outlives the driver.
  if (driver_ > 0) {
    ::kill(driver_, SIGTERM);
    ::waitpid(driver_, nullptr, 0);
  }
}

nlohmann::json BrowserSession::Command(const std::string& method, const std::string& path, const nlohmann::json& body) {
  httplib::Result result = method == "GET"      ? client_->Get(path)
                           : method == "DELETE" ? client_->Delete(path)
                                                : client_->Post(path, body.dump(), "application/json");
  if (!result) return nullptr;
  // With exceptions off, a body that is not JSON comes back as a discarded value, turned into null
  // below.
  const nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
  if (answer.is_discarded() || !answer.contains("value")) return nullptr;
  return answer["value"];
}

bool BrowserSession::Open(const std::string& url) {
  const nlohmann::json answer = Command("POST", "/session/" + session_ + "/url", {{"url", url}});
  return answer.is_null();
}

nlohmann::json BrowserSession::Run(const std::string& script) {
  return Command("POST", "/session/" + session_ + "/execute/sync",
                 {{"script", script}, {"args", nlohmann::json::array()}});
}

nlohmann::json BrowserSession::WaitFor(const std::string& script, const nlohmann::json& expected,
                                       std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The script runs at least once, even with a zero limit, and the last value is returned so that
  // a failed expectation can show it.
  nlohmann::json value = Run(script);
  while (value != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    value = Run(script);
  }
  return value;
}

bool BrowserSession::Screenshot(const std::filesystem::path& png) {
  const nlohmann::json answer = Command("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!answer.is_string()) return false;
  std::ofstream(png, std::ios::binary) << Base64Decode(answer.get<std::string>());
  return true;
}
