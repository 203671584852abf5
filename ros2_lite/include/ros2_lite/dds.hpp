// Cyclone DDS underneath: one participant per process, topics whose samples are the CDR
// bytes of ROS 2 messages (a sertype of our own), and plain writers and readers.
#pragma once

#include <dds/dds.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ros2_lite {

struct QosSettings {
  std::size_t depth = 10;
  bool keep_all = false;
  bool reliable = true;
  bool transient_local = false;
  std::int64_t lifespan_ns = 0;  // writers: 0 is infinite
  // The USER_DATA policy ("clientid=...;" on the endpoints of a client), empty for none.
  std::string user_data;
};

inline QosSettings WithUserData(QosSettings settings, std::string user_data) {
  settings.user_data = std::move(user_data);
  return settings;
}

// A DDS GUID as rmw_cyclonedds keeps it: the 12-byte participant prefix, then the entity id.
using Guid = std::array<std::uint8_t, 16>;

// The QoS discovery reports of an endpoint, as Cyclone's dds_qget_* read it; `known` false
// for a policy discovery did not report.
struct EndpointQos {
  bool known_reliability = false, known_history = false, known_durability = false, known_liveliness = false;
  bool known_lifespan = false, known_deadline = false;
  dds_reliability_kind_t reliability = DDS_RELIABILITY_BEST_EFFORT;
  dds_history_kind_t history = DDS_HISTORY_KEEP_LAST;
  std::int32_t depth = 0;
  dds_durability_kind_t durability = DDS_DURABILITY_VOLATILE;
  dds_liveliness_kind_t liveliness = DDS_LIVELINESS_AUTOMATIC;
  dds_duration_t lifespan = 0, deadline = 0, lease_duration = 0;
};

struct EndpointInfo {
  std::string topic;  // DDS topic name ("rt/cmd_vel")
  std::string type;   // DDS type name
  bool writer;
  Guid guid{};
  EndpointQos qos{};
};

// How the participant reaches the network, from the environment.
struct DomainConfig {
  bool loopback = true;  // this host only, over 127.0.0.1
  std::string config;    // what dds_create_domain gets
};

// ROS_LOCALHOST_ONLY unset or "1" keeps the participant on this host; "0", or
// ROS2_LITE_NETWORK=1 without ROS_LOCALHOST_ONLY=1, opens it to Cyclone's own choice of
// interface. A CYCLONEDDS_URI comes after the loopback fragment, as rmw_cyclonedds_cpp appends
// it to its localhost-only one; with the network open it is the whole configuration. Each
// argument is the variable's value or nullptr when unset.
DomainConfig ChooseDomainConfig(const char* localhost_only, const char* network, const char* cyclonedds_uri);

// The value of `key` in "key=value;key=value;" user data, as rmw_cyclonedds_cpp reads it;
// false when the key is absent.
bool UserDataValue(const std::string& user_data, const std::string& key, std::string* value);

// The user data rmw_cyclonedds_cpp gives both endpoints of a service ("serviceid=...;") or
// of a client ("clientid=...;"): the id's 16 bytes in hexadecimal between dots, the first
// one two characters wide.
std::string ClientServiceUserData(bool service, const Guid& id);

class Domain {
 public:
  // The process's participant, created on first use: loopback only unless
  // ROS_LOCALHOST_ONLY=0 or ROS2_LITE_NETWORK=1 (ChooseDomainConfig); domain from ROS_DOMAIN_ID
  // (default 0).
  static Domain& Get();
  dds_entity_t participant() const { return participant_; }
  // A topic of `type_name` samples; the same name gives the same topic.
  dds_entity_t Topic(const std::string& name, const std::string& type_name, struct ddsi_sertype** sertype);
  // Writers and readers of other participants seen so far.
  std::vector<EndpointInfo> Endpoints();
  // Loopback configuration used for the participant.
  static std::string LoopbackConfig();
  Guid guid() const { return guid_; }
  // A new id for one client or service, as rmw_cyclonedds_cpp makes it: the participant's
  // GUID prefix, then a big-endian count of the ids made so far.
  Guid NextClientServiceId();

 private:
  Domain();
  dds_entity_t participant_ = 0;
  dds_entity_t builtin_publications_ = 0;
  dds_entity_t builtin_subscriptions_ = 0;
  Guid guid_{};
  std::atomic<std::uint32_t> client_service_ids_{0};
  std::mutex mutex_;
  struct Entry {
    std::string name;
    dds_entity_t topic;
    struct ddsi_sertype* sertype;
  };
  std::vector<Entry> topics_;
};

class Writer {
 public:
  Writer(const std::string& topic, const std::string& type_name, const QosSettings& qos);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  bool Write(const std::vector<std::uint8_t>& cdr);
  // The writer's instance handle, which rmw_cyclonedds_cpp puts in request headers.
  std::uint64_t guid() const { return guid_; }
  Guid dds_guid() const;
  std::size_t matched() const;
  dds_entity_t entity() const { return writer_; }

 private:
  dds_entity_t writer_ = 0;
  struct ddsi_sertype* sertype_ = nullptr;
  std::uint64_t guid_ = 0;
};

class Reader {
 public:
  // `on_data` runs on a DDS thread whenever data arrives; it must only signal.
  Reader(const std::string& topic, const std::string& type_name, const QosSettings& qos, std::function<void()> on_data);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // Takes one sample; false when there is none. `writer` gets the instance handle of the
  // writer that sent it. One thread at a time (the owner's executable runs on one).
  bool Take(std::vector<std::uint8_t>& cdr, dds_instance_handle_t* writer = nullptr);
  // Whether the last Take may have left a sample behind: one is held from its batch, or the
  // batch was full. False means every sample that had arrived before it was taken, so the
  // owner can wait for the next arrival signal instead of looking again.
  bool MayHaveMore() const { return held_ != nullptr || batch_was_full_; }
  std::size_t matched() const;
  Guid dds_guid() const;
  dds_entity_t entity() const { return reader_; }

 private:
  static void OnDataAvailable(dds_entity_t reader, void* arg);
  dds_entity_t reader_ = 0;
  std::function<void()> on_data_;
  // The second sample of the last batch, handed out by the next Take.
  ddsi_serdata* held_ = nullptr;
  dds_instance_handle_t held_writer_ = 0;
  bool batch_was_full_ = false;
};

}  // namespace ros2_lite
