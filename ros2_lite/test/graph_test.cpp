// The process's place in the ROS 2 graph: ros_discovery_info as rmw_cyclonedds_cpp publishes
// it, the ids of clients and services, the choice of network reach, and the ros2lite node
// commands that read them.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <geometry_msgs/msg/twist.hpp>
#include <std_msgs/msg/u_int16.hpp>
#include <std_srvs/srv/set_bool.hpp>

#include "rclcpp/rclcpp.hpp"
#include "ros2_lite/dds.hpp"
#include "ros2_lite/graph.hpp"
#include "test_kit/case_name.h"
#include "test_kit/child_process.h"

using namespace std::chrono_literals;
using axlebus_test::BinPath;
using axlebus_test::ChildProcess;
using axlebus_test::RunToEnd;

namespace {

// --- reach ---

struct Reach {
  const char* name;
  const char* localhost_only;
  const char* network;
  const char* uri;
  bool loopback;
  std::string config;
};
void PrintTo(const Reach& c, std::ostream* out) { *out << c.name; }

class Reaches : public testing::TestWithParam<Reach> {};

TEST_P(Reaches, ChosenFromTheEnvironment) {
  const Reach& c = GetParam();
  const ros2_lite::DomainConfig chosen = ros2_lite::ChooseDomainConfig(c.localhost_only, c.network, c.uri);
  EXPECT_EQ(chosen.loopback, c.loopback);
  EXPECT_EQ(chosen.config, c.config);
}

const std::string kLoopback = ros2_lite::Domain::LoopbackConfig();
const char kUri[] = "file:///etc/cyclone.xml";

INSTANTIATE_TEST_SUITE_P(
    Cases, Reaches,
    testing::Values(Reach{"nothing_set", nullptr, nullptr, nullptr, true, kLoopback},
                    Reach{"localhost_only", "1", nullptr, nullptr, true, kLoopback},
                    Reach{"localhost_only_off", "0", nullptr, nullptr, false, ""},
                    Reach{"network_asked", nullptr, "1", nullptr, false, ""},
                    Reach{"network_not_asked", nullptr, "0", nullptr, true, kLoopback},
                    Reach{"localhost_only_wins_over_network", "1", "1", nullptr, true, kLoopback},
                    Reach{"unknown_localhost_only_stays_local", "yes", nullptr, nullptr, true, kLoopback},
                    Reach{"uri_after_the_loopback_fragment", nullptr, nullptr, kUri, true, kLoopback + "," + kUri},
                    Reach{"uri_alone_when_open", "0", nullptr, kUri, false, kUri},
                    Reach{"empty_uri_ignored", nullptr, "1", "", false, ""}),
    axlebus_test::CaseName());

// --- client and service ids ---

TEST(ClientServiceIds, WrittenAndReadAsRmwCycloneddsDoes) {
  ros2_lite::Guid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(ros2_lite::ClientServiceUserData(true, id), "serviceid= 0.11.22.33.44.55.66.77.88.99.aa.bb.cc.dd.ee.ff;");
  id[0] = 0xab;
  EXPECT_EQ(ros2_lite::ClientServiceUserData(false, id), "clientid=ab.11.22.33.44.55.66.77.88.99.aa.bb.cc.dd.ee.ff;");

  std::string value;
  EXPECT_TRUE(ros2_lite::UserDataValue("enclave=/;clientid= 1.2.3;", "clientid", &value));
  EXPECT_EQ(value, " 1.2.3");
  EXPECT_TRUE(ros2_lite::UserDataValue("clientid=x", "clientid", &value));
  EXPECT_EQ(value, "x");
  EXPECT_FALSE(ros2_lite::UserDataValue("serviceid=1;", "clientid", &value));
  EXPECT_FALSE(ros2_lite::UserDataValue("myclientid=1;", "clientid", &value));
  EXPECT_FALSE(ros2_lite::UserDataValue("", "clientid", &value));
}

TEST(ClientServiceIds, ParticipantPrefixThenABigEndianCount) {
  auto& domain = ros2_lite::Domain::Get();
  const ros2_lite::Guid first = domain.NextClientServiceId();
  const ros2_lite::Guid second = domain.NextClientServiceId();
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 12, domain.guid().begin()));
  auto count = [](const ros2_lite::Guid& g) {
    return std::uint32_t{g[12]} << 24 | std::uint32_t{g[13]} << 16 | std::uint32_t{g[14]} << 8 | g[15];
  };
  EXPECT_EQ(count(second), count(first) + 1);
}

// A service answers a client that names itself only on the reply reader with the same id,
// and waits for it no longer than rmw_cyclonedds_cpp does (100 ms).
TEST(ClientServiceIds, AServiceRepliesOnlyToTheReaderOfTheAskingClient) {
  const char* argv[] = {"test"};
  rclcpp::init(1, argv);
  auto node = std::make_shared<rclcpp::Node>("ids");
  std::atomic<int> calls{0};
  auto service = node->create_service<std_srvs::srv::SetBool>(
      "ids_enable", [&](std::shared_ptr<std_srvs::srv::SetBool::Request>,
                        std::shared_ptr<std_srvs::srv::SetBool::Response> response) {
        ++calls;
        response->success = true;
      });
  std::thread spinner([&] { rclcpp::spin(node); });
  using Request = std_srvs::srv::SetBool::Request;
  using Response = std_srvs::srv::SetBool::Response;
  auto endpoints = [](const char* writer_id, const char* reader_id) {
    auto qos = [](const char* id) { return ros2_lite::WithUserData({}, std::string("clientid=") + id + ";"); };
    return std::make_pair(
        std::make_unique<ros2_lite::Writer>("rq/ids_enableRequest", ros2_lite::MessageTypeOf<Request>().dds_name,
                                            qos(writer_id)),
        std::make_unique<ros2_lite::Reader>("rr/ids_enableReply", ros2_lite::MessageTypeOf<Response>().dds_name,
                                            qos(reader_id), [] {}));
  };
  // Sends one request and waits up to 2 s for its reply; false when none came.
  auto ask = [&](ros2_lite::Writer& writer, ros2_lite::Reader& reader) {
    for (int i = 0; i < 500 && (writer.matched() == 0 || reader.matched() == 0); ++i) std::this_thread::sleep_for(10ms);
    Request request;
    std::vector<std::uint8_t> cdr, reply;
    const ros2_lite::RequestHeader header{writer.guid(), 1};
    ros2_lite::Serialize(ros2_lite::MessageTypeOf<Request>().members, &request, cdr, &header);
    const int before = calls;
    writer.Write(cdr);
    for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(10ms))
      if (reader.Take(reply)) return true;
    EXPECT_EQ(calls, before + 1) << "the request was not handled";
    return false;
  };
  auto [stranger_writer, stranger_reader] = endpoints(" 1.2.3", " 4.5.6");
  EXPECT_FALSE(ask(*stranger_writer, *stranger_reader)) << "a reply went to a reader of another client";
  auto [writer, reader] = endpoints(" 7.8.9", " 7.8.9");
  EXPECT_TRUE(ask(*writer, *reader));
  rclcpp::shutdown();
  spinner.join();
}

// --- ros_discovery_info ---

class Graph : public testing::Test {
 protected:
  void SetUp() override {
    const char* argv[] = {"test"};
    rclcpp::init(1, argv);
    ros2_lite::QosSettings qos = ros2_lite::DiscoveryQos();
    qos.keep_all = true;
    reader_ = std::make_unique<ros2_lite::Reader>(ros2_lite::kDiscoveryTopic, ros2_lite::kDiscoveryType, qos, [] {});
  }
  void TearDown() override { rclcpp::shutdown(); }

  // The latest sample of this process's participant, waiting up to 5 s for one for which
  // `done` holds.
  template <typename Done>
  std::vector<std::uint8_t> Latest(Done done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    std::vector<std::uint8_t> latest, cdr;
    while (std::chrono::steady_clock::now() < end) {
      while (reader_->Take(cdr))
        if (ros2_lite::DecodeParticipant(cdr).guid == ros2_lite::Domain::Get().guid()) latest = cdr;
      if (!latest.empty() && done(ros2_lite::DecodeParticipant(latest))) break;
      std::this_thread::sleep_for(20ms);
    }
    return latest;
  }

  // The DDS topics of the endpoints with these GUIDs.
  static std::set<std::string> Topics(const std::vector<ros2_lite::Guid>& guids) {
    std::set<std::string> topics;
    for (const auto& e : ros2_lite::Domain::Get().Endpoints())
      if (std::find(guids.begin(), guids.end(), e.guid) != guids.end()) topics.insert(e.topic);
    return topics;
  }

  std::unique_ptr<ros2_lite::Reader> reader_;
};

const ros2_lite::GraphNode* Find(const ros2_lite::GraphParticipant& p, const std::string& name) {
  for (const auto& n : p.nodes)
    if (n.name == name) return &n;
  return nullptr;
}

TEST_F(Graph, ANodeAndItsEndpointsAreAnnouncedAndWithdrawn) {
  auto node = std::make_shared<rclcpp::Node>("graph_probe", "/robot");
  auto publisher = node->create_publisher<std_msgs::msg::UInt16>("chatter", 10);
  auto subscription =
      node->create_subscription<geometry_msgs::msg::Twist>("cmd_vel", 10, [](const geometry_msgs::msg::Twist&) {});
  auto service = node->create_service<std_srvs::srv::SetBool>(
      "enable",
      [](std::shared_ptr<std_srvs::srv::SetBool::Request>, std::shared_ptr<std_srvs::srv::SetBool::Response>) {});
  auto client = node->create_client<std_srvs::srv::SetBool>("other");

  // Every node also has rclcpp's six parameter services, a /parameter_events publisher and
  // rcl's /rosout publisher.
  std::set<std::string> own_writers{"rt/parameter_events", "rt/rosout"}, own_readers;
  for (const char* service : {"describe_parameters", "get_parameters", "get_parameter_types", "list_parameters",
                              "set_parameters", "set_parameters_atomically"}) {
    own_writers.insert(std::string("rr/robot/graph_probe/") + service + "Reply");
    own_readers.insert(std::string("rq/robot/graph_probe/") + service + "Request");
  }
  const auto with = [](std::set<std::string> topics, const std::set<std::string>& more) {
    topics.insert(more.begin(), more.end());
    return topics;
  };
  const std::size_t base_writers = own_writers.size(), base_readers = own_readers.size();

  auto complete = [&](const ros2_lite::GraphParticipant& p) {
    const auto* n = Find(p, "graph_probe");
    return n != nullptr && n->readers.size() == base_readers + 3 && n->writers.size() == base_writers + 3;
  };
  const std::vector<std::uint8_t> cdr = Latest(complete);
  ASSERT_FALSE(cdr.empty());
  // The layout of Humble's message: encapsulation, a 24-byte Gid (the GUID, then 8 zeros),
  // then the node sequence.
  ASSERT_GE(cdr.size(), 32u);
  const ros2_lite::Guid self = ros2_lite::Domain::Get().guid();
  EXPECT_TRUE(std::equal(self.begin(), self.end(), cdr.begin() + 4));
  EXPECT_TRUE(std::all_of(cdr.begin() + 20, cdr.begin() + 28, [](std::uint8_t b) { return b == 0; }));
  const ros2_lite::GraphParticipant p = ros2_lite::DecodeParticipant(cdr);
  EXPECT_EQ(cdr[28], p.nodes.size());  // the node count, little-endian, right after the Gid
  ASSERT_TRUE(complete(p));
  const ros2_lite::GraphNode& n = *Find(p, "graph_probe");
  EXPECT_EQ(n.name_space, "/robot");
  EXPECT_EQ(Topics(n.writers),
            with(own_writers, {"rt/robot/chatter", "rr/robot/enableReply", "rq/robot/otherRequest"}));
  EXPECT_EQ(Topics(n.readers),
            with(own_readers, {"rt/robot/cmd_vel", "rq/robot/enableRequest", "rr/robot/otherReply"}));

  publisher.reset();
  client.reset();
  const ros2_lite::GraphParticipant fewer =
      ros2_lite::DecodeParticipant(Latest([&](const ros2_lite::GraphParticipant& q) {
        const auto* m = Find(q, "graph_probe");
        return m != nullptr && m->writers.size() == base_writers + 1;
      }));
  ASSERT_NE(Find(fewer, "graph_probe"), nullptr);
  EXPECT_EQ(Topics(Find(fewer, "graph_probe")->writers), with(own_writers, {"rr/robot/enableReply"}));
  EXPECT_EQ(Find(fewer, "graph_probe")->readers.size(), base_readers + 2);

  node.reset();  // the subscription and the service still hold the node's place
  subscription.reset();
  service.reset();
  const ros2_lite::GraphParticipant none = ros2_lite::DecodeParticipant(
      Latest([](const ros2_lite::GraphParticipant& q) { return Find(q, "graph_probe") == nullptr; }));
  EXPECT_EQ(Find(none, "graph_probe"), nullptr);
}

// --- the node commands ---

TEST(GraphCommands, NodeListNodeInfoAndTopicInfoShowTheProbe) {
  ChildProcess probe({BinPath("probe_node"), "spin", "--ros-args", "-r", "__ns:=/robot"});
  ASSERT_TRUE(probe.WaitForOutput("spinning", 10s)) << probe.err();

  auto list = RunToEnd({BinPath("ros2lite"), "node", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("/robot/probe\n"), std::string::npos) << list.out << list.err;

  auto info = RunToEnd({BinPath("ros2lite"), "node", "info", "/robot/probe"});
  EXPECT_EQ(info.status, 0) << info.err;
  // Each line in its section, in ros2 node info's order; the sections may hold more.
  std::size_t at = 0;
  for (const char* line :
       {"/robot/probe\n", "  Subscribers:\n", "    /robot/cmd_vel: geometry_msgs/msg/Twist\n", "  Publishers:\n",
        "    /robot/count: std_msgs/msg/UInt16\n", "    /robot/echo: geometry_msgs/msg/Twist\n", "  Service Servers:\n",
        "    /robot/speed_enable: std_srvs/srv/SetBool\n", "  Service Clients:\n", "  Action Servers:\n",
        "  Action Clients:\n"}) {
    const std::size_t found = info.out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << info.out;
    if (found != std::string::npos) at = found + 1;
  }

  auto topic = RunToEnd({BinPath("ros2lite"), "topic", "info", "/robot/count", "-v"});
  EXPECT_EQ(topic.status, 0) << topic.err;
  EXPECT_EQ(topic.out.find("Type: std_msgs/msg/UInt16\n\nPublisher count: 1\n\nNode name: probe\n"
                           "Node namespace: /robot\nTopic type: std_msgs/msg/UInt16\nEndpoint type: PUBLISHER\nGID: "),
            0u)
      << topic.out;
  EXPECT_TRUE(std::regex_search(topic.out, std::regex("\nGID: ([0-9a-f]{2}\\.){15}[0-9a-f]{2}(\\.00){8}\n")))
      << topic.out;
  EXPECT_NE(topic.out.find("QoS profile:\n  Reliability: RELIABLE\n"), std::string::npos) << topic.out;
  EXPECT_NE(
      topic.out.find("  Durability: VOLATILE\n  Lifespan: Infinite\n  Deadline: Infinite\n"
                     "  Liveliness: AUTOMATIC\n  Liveliness lease duration: Infinite\n\nSubscription count: 0\n\n"),
      std::string::npos)
      << topic.out;
  auto plain = RunToEnd({BinPath("ros2lite"), "topic", "info", "/robot/cmd_vel"});
  EXPECT_EQ(plain.out, "Type: geometry_msgs/msg/Twist\nPublisher count: 0\nSubscription count: 1\n") << plain.err;

  auto missing = RunToEnd({BinPath("ros2lite"), "node", "info", "/nobody"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Unable to find node '/nobody'\n");

  probe.Signal(SIGINT);
  EXPECT_EQ(probe.Wait(5s), 0);
}

}  // namespace
