// ros2lite: what `ros2 topic` and `ros2 service` give, for ros2_lite programs.
//
//   ros2lite topic list [-t]
//   ros2lite topic echo TOPIC [TYPE] [--once] [--timeout SECONDS]
//   ros2lite topic pub TOPIC TYPE 'YAML' [--once | -r RATE] [-t TIMES]
//   ros2lite topic hz TOPIC [TYPE] [--duration SECONDS]
//   ros2lite service list [-t]
//   ros2lite service call SERVICE TYPE ['YAML'] [--timeout SECONDS]
//   ros2lite topic info TOPIC [-v]
//   ros2lite node list [-a]
//   ros2lite node info NODE [--include-hidden]
//   ros2lite param list|get|set|dump NODE ...   (param_commands.cpp)
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "graph_commands.hpp"
#include "param_commands.hpp"
#include "rclcpp/exceptions.hpp"
#include "ros2_lite/dds.hpp"
#include "ros2_lite/malformed_log.hpp"
#include "ros2_lite/names.hpp"
#include "ros2_lite/registry.hpp"
#include "ros2_lite/typesupport.hpp"
#include "ros2_lite/yaml_message.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "ros2lite: %s\n", message.c_str());
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: ros2lite topic list [-t]\n"
               "       ros2lite topic echo TOPIC [TYPE] [--once] [--timeout SECONDS]\n"
               "       ros2lite topic pub TOPIC TYPE 'YAML' [--once | -r RATE] [-t TIMES]\n"
               "       ros2lite topic hz TOPIC [TYPE] [--duration SECONDS]\n"
               "       ros2lite service list [-t]\n"
               "       ros2lite service call SERVICE TYPE ['YAML'] [--timeout SECONDS]\n"
               "       ros2lite topic info TOPIC [-v]\n"
               "       ros2lite node list [-a]\n"
               "       ros2lite node info NODE [--include-hidden]\n"
               "       ros2lite param list NODE | get NODE NAME | set NODE NAME VALUE | dump NODE\n");
  return 2;
}

// A name as ros2 resolves it for its own node in "/": checked as rclcpp checks it, so a name
// ROS 2 refuses never reaches Cyclone.
std::string Resolve(const std::string& name, ros2_lite::NameKind kind, const char* entity) {
  return ros2_lite::ResolveName(name, "_ros2lite", "/", kind, entity, {});
}

// rclcpp's three-line message on one line; a very long name is shortened.
std::string OneLine(const rclcpp::exceptions::NameValidationError& e) {
  const std::string name =
      e.name.size() > 80 ? e.name.substr(0, 60) + "... (" + std::to_string(e.name.size()) + " characters)" : e.name;
  return "Invalid " + e.name_type + ": " + e.error_msg + ": '" + name + "' (at index " +
         std::to_string(e.invalid_index) + ")";
}

// "geometry_msgs::msg::dds_::Twist_" → "geometry_msgs/msg/Twist"
std::string RosType(std::string dds) {
  const auto at = dds.find("::dds_::");
  if (at != std::string::npos) dds.erase(at, 6);
  if (!dds.empty() && dds.back() == '_') dds.pop_back();
  for (std::size_t p; (p = dds.find("::")) != std::string::npos;) dds.replace(p, 2, "/");
  return dds;
}

const ros2_lite::Members* FindMessage(const std::string& name) {
  for (const auto& e : ros2_lite::MessageTypes())
    if (name == e.name) return e.members();
  return nullptr;
}

std::string KnownMessages() {
  std::string out;
  for (const auto& e : ros2_lite::MessageTypes()) out += std::string(out.empty() ? "" : ", ") + e.name;
  return out;
}

// Waits a moment for discovery, then returns what other participants offer.
std::vector<ros2_lite::EndpointInfo> Discover(std::chrono::milliseconds wait = 1500ms) {
  auto& domain = ros2_lite::Domain::Get();  // discovery starts with the participant
  std::this_thread::sleep_for(wait);
  return domain.Endpoints();
}

// The type of a topic as another participant publishes it.
std::string TopicType(const std::string& topic, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  do {
    for (const auto& e : ros2_lite::Domain::Get().Endpoints())
      if (e.topic == "rt" + topic) return RosType(e.type);
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < end && !g_stop);
  return "";
}

int TopicList(bool types) {
  std::map<std::string, std::string> topics;
  for (const auto& e : Discover())
    if (e.topic.rfind("rt/", 0) == 0) topics[e.topic.substr(2)] = RosType(e.type);
  for (const auto& [name, type] : topics) std::printf("%s%s\n", name.c_str(), types ? (" [" + type + "]").c_str() : "");
  return 0;
}

int ServiceList(bool types) {
  std::map<std::string, std::string> services;
  for (const auto& e : Discover()) {
    if (e.topic.rfind("rq/", 0) != 0 || e.topic.size() < 10) continue;
    std::string type = RosType(e.type);
    if (type.size() > 8 && type.compare(type.size() - 8, 8, "_Request") == 0) type.resize(type.size() - 8);
    services[e.topic.substr(2, e.topic.size() - 2 - 7)] = type;
  }
  for (const auto& [name, type] : services)
    std::printf("%s%s\n", name.c_str(), types ? (" [" + type + "]").c_str() : "");
  return 0;
}

// Reads samples of one topic; `on_sample` gets each payload.
class Listener {
 public:
  Listener(const std::string& topic, const ros2_lite::Members* members)
      : type_(ros2_lite::DescribeMembers(members)),
        reader_("rt" + topic, type_.dds_name, ros2_lite::QosSettings{}, [this] {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++arrivals_;
          }
          cv_.notify_all();
        }) {}
  bool Next(std::vector<std::uint8_t>& cdr, Clock::time_point until) {
    for (;;) {
      if (reader_.Take(cdr)) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      const auto seen = arrivals_;
      if (g_stop || Clock::now() >= until) return false;
      cv_.wait_until(lock, std::min(until, Clock::now() + 100ms), [&] { return arrivals_ != seen || g_stop; });
    }
  }

 private:
  ros2_lite::MessageType type_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t arrivals_ = 0;
  ros2_lite::Reader reader_;
};

const ros2_lite::Members* TypeFor(const std::string& topic, const std::string& given, std::string* error) {
  std::string name = given;
  if (name.empty()) {
    name = TopicType(topic, 3000ms);
    if (name.empty()) {
      *error = "topic " + topic + " has no publisher yet; give its type";
      return nullptr;
    }
  }
  const ros2_lite::Members* members = FindMessage(name);
  if (members == nullptr) *error = "unknown message type \"" + name + "\" (known: " + KnownMessages() + ")";
  return members;
}

int TopicEcho(const std::string& topic, const std::string& type, bool once, double timeout) {
  std::string error;
  const ros2_lite::Members* members = TypeFor(topic, type, &error);
  if (members == nullptr) return Fail(error);
  Listener listener(topic, members);
  const auto until = timeout > 0 ? Clock::now() + std::chrono::milliseconds(static_cast<long>(timeout * 1000))
                                 : Clock::time_point::max();
  ros2_lite::MalformedLog malformed("message", topic, [](const std::string& line) {
    std::fprintf(stderr, "ros2lite: %s\n", line.c_str());
    std::fflush(stderr);
  });
  std::vector<std::uint8_t> cdr;
  while (!g_stop && Clock::now() < until) {
    // Wakes for a pending count of dropped samples, too.
    const bool got = listener.Next(cdr, std::min(until, malformed.due().value_or(until)));
    malformed.Tick(Clock::now());
    if (!got) continue;
    ros2_lite::DynamicMessage message(members);
    try {
      ros2_lite::Deserialize(members, cdr.data(), cdr.size(), message.data());
    } catch (const std::exception& e) {
      malformed.Dropped(e.what(), Clock::now());
      continue;
    }
    std::printf("%s---\n", ros2_lite::ToYaml(members, message.data()).c_str());
    std::fflush(stdout);
    if (once) {
      malformed.Flush(Clock::now());
      return 0;
    }
  }
  malformed.Flush(Clock::now());
  return g_stop ? 0 : Fail("no message on " + topic + " within " + std::to_string(timeout) + " s");
}

int TopicPub(const std::string& topic, const std::string& type, const std::string& yaml, bool once, double rate,
             long times) {
  const ros2_lite::Members* members = FindMessage(type);
  if (members == nullptr) return Fail("unknown message type \"" + type + "\" (known: " + KnownMessages() + ")");
  ros2_lite::DynamicMessage message(members);
  try {
    ros2_lite::FromYaml(members, yaml, message.data());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  std::vector<std::uint8_t> cdr;
  ros2_lite::Serialize(members, message.data(), cdr);
  ros2_lite::Writer writer("rt" + topic, ros2_lite::DescribeMembers(members).dds_name, ros2_lite::QosSettings{});
  if (once || times > 0) {
    // Give subscribers a moment to match, as ros2 topic pub does.
    const auto end = Clock::now() + 2s;
    while (writer.matched() == 0 && Clock::now() < end && !g_stop) std::this_thread::sleep_for(10ms);
  }
  std::printf("publisher: beginning loop\n");
  long count = 0;
  const auto period = std::chrono::nanoseconds(static_cast<long long>(1e9 / rate));
  auto next = Clock::now();
  while (!g_stop) {
    writer.Write(cdr);
    ++count;
    std::printf("publishing #%ld: %s\n", count, yaml.c_str());
    std::fflush(stdout);
    if (once || (times > 0 && count >= times)) break;
    next += period;
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(200ms);  // reliable delivery of the last sample
  return 0;
}

int TopicHz(const std::string& topic, const std::string& type, double duration) {
  std::string error;
  const ros2_lite::Members* members = TypeFor(topic, type, &error);
  if (members == nullptr) return Fail(error);
  Listener listener(topic, members);
  std::deque<Clock::time_point> stamps;
  const auto start = Clock::now();
  auto report = start + 1s;
  const auto end =
      duration > 0 ? start + std::chrono::milliseconds(static_cast<long>(duration * 1000)) : Clock::time_point::max();
  std::vector<std::uint8_t> cdr;
  while (!g_stop && Clock::now() < end) {
    if (listener.Next(cdr, std::min(report, end))) {
      stamps.push_back(Clock::now());
      if (stamps.size() > 10000) stamps.pop_front();
    }
    if (Clock::now() >= report) {
      report += 1s;
      if (stamps.size() < 2) {
        std::printf("no new messages\n");
      } else {
        const double span = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
        const double n = static_cast<double>(stamps.size() - 1);
        double mean = span / n, var = 0, lo = 1e9, hi = 0;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
          const double d = std::chrono::duration<double>(stamps[i] - stamps[i - 1]).count();
          var += (d - mean) * (d - mean);
          lo = std::min(lo, d);
          hi = std::max(hi, d);
        }
        std::printf("average rate: %.3f\n\tmin: %.3fs max: %.3fs std dev: %.5fs window: %zu\n", 1.0 / mean, lo, hi,
                    std::sqrt(var / n), stamps.size());
      }
      std::fflush(stdout);
    }
  }
  return 0;
}

int ServiceCall(const std::string& service, const std::string& type, const std::string& yaml, double timeout) {
  const ros2_lite::ServiceEntry* entry = nullptr;
  for (const auto& e : ros2_lite::ServiceTypes())
    if (type == e.name) entry = &e;
  if (entry == nullptr) {
    std::string known;
    for (const auto& e : ros2_lite::ServiceTypes()) known += std::string(known.empty() ? "" : ", ") + e.name;
    return Fail("unknown service type \"" + type + "\" (known: " + known + ")");
  }
  const ros2_lite::Members* request_members = entry->request();
  const ros2_lite::Members* response_members = entry->response();
  ros2_lite::DynamicMessage request(request_members);
  try {
    ros2_lite::FromYaml(request_members, yaml, request.data());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool arrived = false;
  // Named as rmw_cyclonedds_cpp names a client, so the service waits for the reply reader.
  const ros2_lite::QosSettings qos =
      ros2_lite::WithUserData(ros2_lite::QosSettings{},
                              ros2_lite::ClientServiceUserData(false, ros2_lite::Domain::Get().NextClientServiceId()));
  ros2_lite::Writer writer("rq" + service + "Request", ros2_lite::DescribeMembers(request_members).dds_name, qos);
  ros2_lite::Reader reader("rr" + service + "Reply", ros2_lite::DescribeMembers(response_members).dds_name, qos, [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      arrived = true;
    }
    cv.notify_all();
  });
  const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(timeout * 1000));
  while ((writer.matched() == 0 || reader.matched() == 0) && Clock::now() < end && !g_stop) {
    std::printf("waiting for service to become available...\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(100ms);
  }
  if (writer.matched() == 0 || reader.matched() == 0) return Fail("service " + service + " is not available");
  ros2_lite::RequestHeader header{writer.guid(), 1};
  std::vector<std::uint8_t> cdr;
  ros2_lite::Serialize(request_members, request.data(), cdr, &header);
  std::printf("requester: making request: %s\n", yaml.c_str());
  writer.Write(cdr);
  // A reply that cannot be read is dropped, as a client in a node drops it: the answer to
  // this request may still come.
  ros2_lite::MalformedLog malformed(
      "reply", service, [](const std::string& line) { std::fprintf(stderr, "ros2lite: %s\n", line.c_str()); });
  std::vector<std::uint8_t> reply;
  while (Clock::now() < end && !g_stop) {
    while (reader.Take(reply)) {
      ros2_lite::RequestHeader got;
      ros2_lite::DynamicMessage response(response_members);
      try {
        ros2_lite::Deserialize(response_members, reply.data(), reply.size(), response.data(), &got);
      } catch (const std::exception& e) {
        malformed.Dropped(e.what(), Clock::now());
        continue;
      }
      if (got.guid != header.guid || got.sequence != header.sequence) continue;
      malformed.Flush(Clock::now());
      std::printf("\nresponse:\n%s", ros2_lite::ToYaml(response_members, response.data()).c_str());
      return 0;
    }
    malformed.Tick(Clock::now());
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, 50ms, [&] { return arrived; });
    arrived = false;
  }
  malformed.Flush(Clock::now());
  return Fail("no response from " + service + " within " + std::to_string(timeout) + " s");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // Its own words: a parameter value such as -1 is not an option.
  if (argc > 1 && std::strcmp(argv[1], "param") == 0) return ros2lite::ParamCommand({argv + 1, argv + argc});
  std::vector<std::string> words, options;
  bool once = false, types = false, hidden = false, verbose = false;
  double timeout = 0, rate = 1.0, duration = 0;
  long times = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&](double* out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *out = std::strtod(argv[++i], &end);
      return *end == '\0' && *out >= 0;
    };
    double t = 0;
    if (a == "--once" || a == "-1") once = true;
    else if (a == "--timeout") {
      if (!number(&timeout)) return Usage();
    } else if (a == "--duration") {
      if (!number(&duration)) return Usage();
    } else if (a == "-r" || a == "--rate") {
      if (!number(&rate) || rate <= 0) return Usage();
    } else if (a == "-t" && words.size() >= 2 && words[1] == "pub") {
      if (!number(&t)) return Usage();
      times = static_cast<long>(t);
    } else if (a == "-t" || a == "--show-types") types = true;
    else if (a == "-a" || a == "--all" || a == "--include-hidden") hidden = true;
    else if (a == "-v" || a == "--verbose") verbose = true;
    else if (a == "-h" || a == "--help") return Usage(), 0;
    else words.push_back(a);
  }
  try {
    if (words.size() == 2 && words[0] == "topic" && words[1] == "list") return TopicList(types);
    if (words.size() == 2 && words[0] == "service" && words[1] == "list") return ServiceList(types);
    if (words.size() == 3 && words[0] == "topic" && words[1] == "info") return ros2lite::TopicInfo(words[2], verbose);
    if (words.size() == 2 && words[0] == "node" && words[1] == "list") return ros2lite::NodeList(hidden);
    if (words.size() == 3 && words[0] == "node" && words[1] == "info") return ros2lite::NodeInfo(words[2], hidden);
    using ros2_lite::NameKind;
    if (words.size() >= 3 && words.size() <= 4 && words[0] == "topic" && words[1] == "echo")
      return TopicEcho(Resolve(words[2], NameKind::kTopic, "subscription"), words.size() == 4 ? words[3] : "", once,
                       timeout);
    if (words.size() == 5 && words[0] == "topic" && words[1] == "pub")
      return TopicPub(Resolve(words[2], NameKind::kTopic, "publisher"), words[3], words[4], once, rate, times);
    if (words.size() >= 3 && words.size() <= 4 && words[0] == "topic" && words[1] == "hz")
      return TopicHz(Resolve(words[2], NameKind::kTopic, "subscription"), words.size() == 4 ? words[3] : "", duration);
    if (words.size() >= 4 && words.size() <= 5 && words[0] == "service" && words[1] == "call")
      return ServiceCall(Resolve(words[2], NameKind::kService, "client"), words[3], words.size() == 5 ? words[4] : "{}",
                         timeout > 0 ? timeout : 10);
  } catch (const rclcpp::exceptions::NameValidationError& e) {
    return Fail(OneLine(e));
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return Usage();
}
