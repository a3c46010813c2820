// The MQTT publisher against Debian's mosquitto broker, started and stopped by the test, with a
// libmosquitto subscriber reading what arrives.
#include "line/mqtt_publisher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "line/inspection_json.h"
#include "tests/line/mosquitto_broker.h"
#include "tests/line/mqtt_subscriber.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStation = "press-7";

// Plain TCP to the broker's port. The short retry times let a publisher try again many times
// within the 10 s and 30 s that the tests wait.
MqttSettings SettingsFor(const MosquittoBroker& broker) {
  MqttSettings settings;
  settings.broker = MqttBroker{"127.0.0.1", broker.Port(), false};
  settings.station = kStation;
  settings.firstRetry = 100ms;
  settings.longestRetry = 400ms;
  return settings;
}

// The sequence number is what tells payloads apart; Sequences reads it back from the "seq" field.
// It is cast to an unsigned type, so it must not be negative.
std::string Payload(int sequence) {
  Measurement measurement;
  measurement.source = "camera";
  measurement.mean = 128.5;
  measurement.verdict = Verdict::kOk;
  return InspectionJson(measurement, kStation, static_cast<std::uint64_t>(sequence));
}

// The numbers in order of arrival, repeats included. Messages on other topics, such as the status,
// are skipped. A malformed inspection payload throws here and so fails the test.
std::vector<int> Sequences(const std::vector<MqttMessage>& messages) {
  std::vector<int> sequences;
  for (const MqttMessage& message : messages) {
    if (message.topic == std::string("tarnwell/") + kStation + "/inspection") {
      sequences.push_back(nlohmann::json::parse(message.payload)["seq"].get<int>());
    }
  }
  return sequences;
}

// Every number from first to last arrived, each in order of its first arrival; QoS 1 may repeat one.
void ExpectAllOnce(const std::vector<int>& sequences, int first, int last) {
  // Arrivals 1 2 2 3 reduce to 1 2 3 and pass for first 1, last 3. Arrivals 1 3 2 fail on order,
  // and 1 3 fails on the gap.
  std::vector<int> firstArrivals;
  std::set<int> seen;
  for (const int sequence : sequences) {
    if (seen.insert(sequence).second) firstArrivals.push_back(sequence);
  }
  std::vector<int> expected;
  for (int i = first; i <= last; ++i) expected.push_back(i);
  std::string arrived;
  for (const int sequence : sequences) arrived += std::to_string(sequence) + " ";
  EXPECT_EQ(firstArrivals, expected) << "arrived: " << arrived;
}

// Counts distinct numbers, so that a message repeated under QoS 1 does not end a wait too early: 1
// 1 2 counts as two.
std::function<bool(const std::vector<MqttMessage>&)> HasSequences(std::size_t count) {
  return [count](const std::vector<MqttMessage>& messages) {
    const std::vector<int> sequences = Sequences(messages);
    return std::set<int>(sequences.begin(), sequences.end()).size() >= count;
  };
}

// The status message's state.
std::string StateOf(const std::string& payload) {
  // Parsing without exceptions gives a discarded value for bad input, which is not an object. That
  // case, and an object without a state, return the payload itself, so a failed comparison shows
  // what arrived.
  const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
  return json.is_object() && json.contains("state") ? json["state"].get<std::string>() : "not JSON: " + payload;
}

// Searches from the newest message back. Before any status has arrived the result is nullopt,
// which equals no state, so a wait for "offline" simply goes on.
std::optional<std::string> LastStatus(const std::vector<MqttMessage>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->topic == std::string("tarnwell/") + kStation + "/status") return StateOf(it->payload);
  }
  return std::nullopt;
}

// Waits until the condition holds of the publisher's status; true when it did.
bool WaitStatus(const MqttPublisher& publisher, const std::function<bool(const MqttStatus&)>& condition) {
  // The condition is tested before the deadline, so one that already holds returns at once. Each
  // round asks for a fresh status.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition(publisher.Status())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(MqttPublisherTest, EveryInspectionArrivesAsJsonAndTheStatusIsKeptRetained) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start());
  // Subscribed before the publisher exists, so that the first inspection and the first status
  // cannot go by unseen.
  MqttSubscriber subscriber(broker.Port(), std::string("tarnwell/") + kStation + "/#", "subscriber-json");
  ASSERT_TRUE(subscriber.WaitSubscribed(10s));
  {
    MqttPublisher publisher(SettingsFor(broker));
    for (int i = 1; i <= 5; ++i) publisher.Publish(Payload(i));
    ASSERT_TRUE(subscriber.WaitFor(HasSequences(5), 10s));
    ExpectAllOnce(Sequences(subscriber.Messages()), 1, 5);
    EXPECT_EQ(LastStatus(subscriber.Messages()), "online");

    // Someone who comes later learns the status from the retained message.
    MqttSubscriber late(broker.Port(), std::string("tarnwell/") + kStation + "/status", "subscriber-late");
    ASSERT_TRUE(late.WaitFor([](const auto& messages) { return !messages.empty(); }, 10s));
    EXPECT_EQ(StateOf(late.Messages()[0].payload), "online");
    EXPECT_TRUE(late.Messages()[0].retained);
  }
  // The publisher's scope has ended, and its orderly stop must leave "offline" behind. The
  // subscriber lives outside that scope to see it.
  ASSERT_TRUE(subscriber.WaitFor([](const auto& messages) { return LastStatus(messages) == "offline"; }, 10s));

  const std::vector<MqttMessage> messages = subscriber.Messages();
  const auto inspection = std::find_if(messages.begin(), messages.end(), [](const MqttMessage& message) {
    return message.topic.ends_with("/inspection");
  });
  ASSERT_NE(inspection, messages.end());
  const nlohmann::json first = nlohmann::json::parse(inspection->payload);
  // These names are what readers of the JSON rely on. Only their presence is checked, not their
  // values, so renaming or removing one in the payload fails here.
  for (const char* field : {"station", "seq", "time", "source", "recipe", "part_id", "lot", "center_x", "center_y",
                            "radius", "reference", "tolerance", "mean", "verdict", "processing_time_us"}) {
    EXPECT_TRUE(first.contains(field)) << field;
  }
}

TEST(MqttPublisherTest, AStationThatDiesLeavesOfflineAsItsLastWill) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttSubscriber subscriber(broker.Port(), std::string("tarnwell/") + kStation + "/status", "subscriber-will");
  ASSERT_TRUE(subscriber.WaitSubscribed(10s));
  // A process that ends without stopping its publisher: the kernel closes the connection.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MqttPublisher publisher(SettingsFor(broker));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!publisher.Connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Leaves the "online" status time to reach the broker after the connection stands; the list of
    // statuses expected at the end needs it.
    std::this_thread::sleep_for(200ms);
    // _exit runs no destructors. The publisher therefore gets no chance to say goodbye, and the
    // child's copy of the broker object neither stops the parent's broker nor removes its folder.
    // The exit code tells the parent whether the connection stood, since an offline status proves
    // nothing without it.
    _exit(publisher.Connected() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(subscriber.WaitFor([](const auto& messages) { return LastStatus(messages) == "offline"; }, 10s));
  std::vector<std::string> statuses;
  for (const MqttMessage& message : subscriber.Messages()) statuses.push_back(StateOf(message.payload));
  // The subscription covers the status topic alone, so each message is a status. The exact list
  // also rules out a second "offline" or a reconnection.
  EXPECT_EQ(statuses, (std::vector<std::string>{"online", "offline"}));
}

TEST(MqttPublisherTest, ABrokerRestartedMidRunLosesNothingThatFitInTheQueue) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttSubscriber subscriber(broker.Port(), std::string("tarnwell/") + kStation + "/inspection", "subscriber-restart");
  ASSERT_TRUE(subscriber.WaitSubscribed(10s));
  MqttPublisher publisher(SettingsFor(broker));
  for (int i = 1; i <= 50; ++i) publisher.Publish(Payload(i));
  // Stopped in the middle of the stream: some are out, some in flight, some wait.
  broker.Stop();
  // Nobody can take these 150, so they have to wait in the publisher together with whatever was
  // left of the first 50.
  for (int i = 51; i <= 200; ++i) publisher.Publish(Payload(i));
  EXPECT_FALSE(publisher.Connected());
  ASSERT_TRUE(broker.Start());
  // Counting to 200 distinct numbers takes in those sent before the stop, those in flight during
  // it and those queued after it. Dropped must stay 0, or the queue was too small for the test to
  // mean anything.
  ASSERT_TRUE(subscriber.WaitFor(HasSequences(200), 30s)) << Sequences(subscriber.Messages()).size() << " arrived";
  ExpectAllOnce(Sequences(subscriber.Messages()), 1, 200);
  EXPECT_EQ(publisher.Dropped(), 0u);
}

TEST(MqttPublisherTest, AFullQueueDropsTheOldestAndCountsThem) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start());
  {
    // The broker keeps this session while the broker itself is down.
    MqttSubscriber subscriber(broker.Port(), std::string("tarnwell/") + kStation + "/inspection", "subscriber-full");
    ASSERT_TRUE(subscriber.WaitSubscribed(10s));
  }
  broker.Stop();
  MqttSettings settings = SettingsFor(broker);
  // With the broker down nothing leaves the queue. Of 1 to 8 the five newest stay, 4 to 8, and 1,
  // 2 and 3 are dropped: 3 dropped, 5 unacknowledged.
  settings.queueCapacity = 5;
  MqttPublisher publisher(settings);
  for (int i = 1; i <= 8; ++i) publisher.Publish(Payload(i));
  EXPECT_EQ(publisher.Dropped(), 3u);
  EXPECT_EQ(publisher.Unacknowledged(), 5u);
  ASSERT_TRUE(broker.Start());
  // The same client id as before takes up the session the broker saved, so messages that reach the
  // broker before this subscriber is back are still delivered to it.
  MqttSubscriber subscriber(broker.Port(), std::string("tarnwell/") + kStation + "/inspection", "subscriber-full");
  ASSERT_TRUE(subscriber.WaitFor(HasSequences(5), 30s));
  ExpectAllOnce(Sequences(subscriber.Messages()), 4, 8);
}

TEST(MqttPublisherTest, ABrokerThatIsNeverThereHoldsNeitherPublishNorTheStop) {
  MqttSettings settings;
  // No broker object is made here, so the settings are filled in by hand and the retry times keep
  // their defaults.
  settings.broker = MqttBroker{"127.0.0.1", 9, false};
  settings.station = kStation;
  const auto start = std::chrono::steady_clock::now();
  {
    MqttPublisher publisher(settings);
    for (int i = 1; i <= 100; ++i) publisher.Publish(Payload(i));
    EXPECT_EQ(publisher.Unacknowledged(), 100u);
  }
  // Measured after the scope has closed, so the limit covers the constructor, 100 calls of Publish
  // and the destructor with 100 messages still unacknowledged.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// A CA and a broker certificate for 127.0.0.1 signed by it, made with openssl in the folder.
bool MakeCertificates(const std::string& folder, const std::string& name,
                      const std::string& altNames = "IP:127.0.0.1,DNS:localhost") {
  // Makes a self-signed CA, then a key and a request, then the certificate signed by that CA. The
  // alternative names go in through an extension file because openssl x509 does not take them from
  // the request by default. The && chain makes any failing step return false. The chmod lets a
  // broker running as another user read the key. The name prefixes the files, so several sets fit
  // in one folder.
  const std::string command =
      "cd '" + folder + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + "-ca -keyout " +
      name + "-ca.key -out " + name + "-ca.crt >/dev/null 2>&1 && " +
      "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + name + ".key -out " + name +
      ".csr >/dev/null 2>&1 && printf 'subjectAltName=" + altNames + "\\n' > " + name + ".ext && " +
      "openssl x509 -req -in " + name + ".csr -CA " + name + "-ca.crt -CAkey " + name + "-ca.key -CAcreateserial " +
      "-days 2 -extfile " + name + ".ext -out " + name + ".crt >/dev/null 2>&1 && chmod 644 " + name + ".key";
  return std::system(command.c_str()) == 0;
}

TEST(MqttPublisherTest, ATlsBrokerIsReachedWithItsCaAndRefusedWithAnother) {
  // Never started: it lends its folder, because the broker's configuration needs the certificate
  // paths before that broker has a folder of its own. Declared first, it is destroyed last, so the
  // files outlive the broker that uses them.
  MosquittoBroker probe;
  ASSERT_TRUE(MakeCertificates(probe.Folder(), "broker"));
  ASSERT_TRUE(MakeCertificates(probe.Folder(), "stranger"));
  MosquittoBroker broker("cafile " + probe.Folder() + "/broker-ca.crt\ncertfile " + probe.Folder() +
                         "/broker.crt\nkeyfile " + probe.Folder() + "/broker.key\n");
  ASSERT_TRUE(broker.Start());

  MqttSettings settings = SettingsFor(broker);
  settings.broker.tls = true;
  settings.caFile = probe.Folder() + "/broker-ca.crt";
  MqttPublisher publisher(settings);
  // The CA is the one difference between the two publishers, so a refusal can only come from the
  // certificate check.
  settings.caFile = probe.Folder() + "/stranger-ca.crt";
  MqttPublisher refused(settings);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!publisher.Connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(publisher.Connected());
  // By itself this would also hold before the first attempt. The error awaited next shows that the
  // handshake was tried and failed.
  EXPECT_FALSE(refused.Connected());
  // The refusal is told, with the TLS library's reason.
  EXPECT_TRUE(WaitStatus(refused, [](const MqttStatus& status) {
    return status.lastError.find("certificate verify failed") != std::string::npos;
  })) << refused.Status().lastError;
  EXPECT_TRUE(publisher.Status().lastError.empty()) << publisher.Status().lastError;

  // By the host name the certificate names, checked as the address is.
  MqttSettings named = SettingsFor(broker);
  // The default alternative names include DNS:localhost next to the address, so the same
  // certificate must pass for both.
  named.broker = MqttBroker{"localhost", broker.Port(), true};
  named.caFile = probe.Folder() + "/broker-ca.crt";
  MqttPublisher byName(named);
  EXPECT_TRUE(WaitStatus(byName, [](const MqttStatus& status) { return status.connected; }))
      << byName.Status().lastError;
}

TEST(MqttPublisherTest, ABrokerWhoseCertificateNamesAnotherHostIsRefusedAndTold) {
  MosquittoBroker probe;
  ASSERT_TRUE(MakeCertificates(probe.Folder(), "misnamed", "DNS:elsewhere.example"));
  MosquittoBroker broker("cafile " + probe.Folder() + "/misnamed-ca.crt\ncertfile " + probe.Folder() +
                         "/misnamed.crt\nkeyfile " + probe.Folder() + "/misnamed.key\n");
  ASSERT_TRUE(broker.Start());
  MqttSettings settings = SettingsFor(broker);
  settings.broker.tls = true;
  settings.caFile = probe.Folder() + "/misnamed-ca.crt";
  MqttPublisher publisher(settings);
  EXPECT_TRUE(WaitStatus(publisher, [](const MqttStatus& status) {
    return status.lastError.find("certificate verify failed") != std::string::npos;
  })) << publisher.Status().lastError;
  EXPECT_FALSE(publisher.Connected());
}

TEST(MqttPublisherTest, CredentialsFromTheirFileLogIn) {
  MosquittoBroker probe;
  const std::string passwords = probe.Folder() + "/passwords";
  { std::ofstream file(passwords); }
  // Without -c the tool adds to an existing file, hence the empty one made first. The quotes keep
  // the blank inside a single password argument.
  const std::string command = "mosquitto_passwd -b " + passwords + " line 's3cret pass'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The broker may run as nobody and has to read the file.
  chmod(passwords.c_str(), 0644);
  // The word password_file also makes the constructor write allow_anonymous false, so a connection
  // proves that the login was accepted.
  MosquittoBroker broker("password_file " + passwords + "\n");
  ASSERT_TRUE(broker.Start());

  MqttSettings settings = SettingsFor(broker);
  settings.credentials = MqttCredentials{"line", "s3cret pass"};
  MqttPublisher publisher(settings);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!publisher.Connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(publisher.Connected());

  settings.credentials = MqttCredentials{"line", "wrong"};
  std::mutex mutex;
  std::vector<MqttStatus> told;
  // The mutex allows the callback to come from another thread. Both it and the vector are declared
  // before the publisher that uses them, so they outlive it.
  settings.onStatusChange = [&](const MqttStatus& status) {
    std::lock_guard lock(mutex);
    told.push_back(status);
  };
  MqttPublisher refused(settings);
  EXPECT_TRUE(WaitStatus(refused, [](const MqttStatus& status) {
    return status.lastError.find("not authorised") != std::string::npos;
  })) << refused.Status().lastError;
  EXPECT_FALSE(refused.Connected());
  // Declared after the refused publisher, this lock is released before that publisher is
  // destroyed, so a last status change during its stop can still take the mutex.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(told.empty());
  EXPECT_FALSE(told.back().connected);
  EXPECT_NE(told.back().lastError.find("not authorised"), std::string::npos) << told.back().lastError;
}

TEST(MqttPublisherTest, NoBrokerListeningIsToldAndTheDroppedCountGoesOutWithTheStatus) {
  // Its port reserved, nobody listening.
  MosquittoBroker broker;
  MqttSettings settings = SettingsFor(broker);
  // Nothing can leave while no broker listens, so of five messages 4 and 5 stay, and 1, 2 and 3
  // are dropped.
  settings.queueCapacity = 2;
  MqttPublisher publisher(settings);
  EXPECT_TRUE(WaitStatus(publisher, [](const MqttStatus& status) {
    return status.lastError.find("Connection refused") != std::string::npos;
  })) << publisher.Status().lastError;
  for (int i = 1; i <= 5; ++i) publisher.Publish(Payload(i));
  EXPECT_EQ(publisher.Status().dropped, 3u);

  ASSERT_TRUE(broker.Start());
  MqttSubscriber subscriber(broker.Port(), std::string("tarnwell/") + kStation + "/status", "subscriber-dropped");
  // Subscribing late is enough, because the status is retained. The check for an empty list has to
  // come before back().
  ASSERT_TRUE(subscriber.WaitFor(
      [](const auto& messages) { return !messages.empty() && StateOf(messages.back().payload) == "online"; }, 10s));
  const nlohmann::json status = nlohmann::json::parse(subscriber.Messages().back().payload);
  EXPECT_EQ(status["dropped"], 3);
  // The error is looked at only once the publisher reports the connection, since the earlier
  // "Connection refused" must be gone by then.
  EXPECT_TRUE(WaitStatus(publisher, [](const MqttStatus& status) { return status.connected; }));
  EXPECT_TRUE(publisher.Status().lastError.empty());
}

TEST(MqttPublisherTest, MessagesDroppedWhileConnectedAreToldInTheStatus) {
  MosquittoBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttSubscriber subscriber(broker.Port(), std::string("tarnwell/") + kStation + "/status", "subscriber-slow");
  ASSERT_TRUE(subscriber.WaitSubscribed(10s));
  MqttSettings settings = SettingsFor(broker);
  // One waiting message is the limit, so the bursts below overflow as soon as no more can be put
  // in flight.
  settings.queueCapacity = 1;
  MqttPublisher publisher(settings);
  ASSERT_TRUE(WaitStatus(publisher, [](const MqttStatus& status) { return status.connected; }));
  // A broker that stops reading: the connection stands, the messages in flight wait for their
  // acknowledgements, and the queue of one overflows.
  ASSERT_EQ(kill(broker.Pid(), SIGSTOP), 0);
  for (int i = 1; i <= 100; ++i) publisher.Publish(Payload(i));
  std::this_thread::sleep_for(200ms);
  for (int i = 101; i <= 200; ++i) publisher.Publish(Payload(i));
  ASSERT_EQ(kill(broker.Pid(), SIGCONT), 0);
  // Read after the last Publish, when nothing more can be dropped, so it is the final count. How
  // many messages got out first depends on timing, so it is only required to be above zero.
  const std::uint64_t dropped = publisher.Status().dropped;
  EXPECT_GT(dropped, 0u);
  EXPECT_TRUE(publisher.Connected());
  EXPECT_TRUE(subscriber.WaitFor(
      [dropped](const auto& messages) {
        // The count must match exactly: an earlier "online" status with a lower number keeps the
        // wait going until the final one arrives.
        const nlohmann::json json = nlohmann::json::parse(messages.back().payload, nullptr, false);
        return json.is_object() && json["state"] == "online" && json["dropped"] == dropped;
      },
      10s));
}

TEST(MqttPublisherTest, TheClientIdIsTarnwellAndTheStation) {
  MosquittoBroker probe;
  const std::string log = probe.Folder() + "/connections.log";
  // Appended after the constructor's own log lines, this adds a file and the notice level, at
  // which mosquitto records connecting clients. The file lies in the probe's folder, whose path is
  // known beforehand and which belongs to nobody when the test runs as root.
  MosquittoBroker broker("log_dest file " + log + "\nlog_type notice\n");
  ASSERT_TRUE(broker.Start());
  {
    MqttPublisher publisher(SettingsFor(broker));
    ASSERT_TRUE(WaitStatus(publisher, [](const MqttStatus& status) { return status.connected; }));
  }
  // Stopped before the log is read, so that everything the broker had to write is in the file.
  broker.Stop();
  std::ifstream file(log);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The blank at the end closes the id: " as tarnwell-press-7 " does not match a client called
  // tarnwell-press-70.
  EXPECT_NE(text.find(std::string(" as tarnwell-") + kStation + " "), std::string::npos) << text;
}

}  // namespace
