// Cyclone DDS underneath: one participant per process, topics whose samples are the CDR
// bytes of ROS 2 messages (a sertype of our own), and plain writers and readers.
#pragma once

#include <dds/dds.h>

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
};

struct EndpointInfo {
  std::string topic;  // DDS topic name ("rt/cmd_vel")
  std::string type;   // DDS type name
  bool writer;
};

class Domain {
 public:
  // The process's participant, created on first use: loopback only unless
  // ROS2_LITE_NETWORK=1; domain from ROS_DOMAIN_ID (default 0).
  static Domain& Get();
  dds_entity_t participant() const { return participant_; }
  // A topic of `type_name` samples; the same name gives the same topic.
  dds_entity_t Topic(const std::string& name, const std::string& type_name, struct ddsi_sertype** sertype);
  // Writers and readers of other participants seen so far.
  std::vector<EndpointInfo> Endpoints();
  // Loopback configuration used for the participant.
  static std::string LoopbackConfig();

 private:
  Domain();
  dds_entity_t participant_ = 0;
  dds_entity_t builtin_publications_ = 0;
  dds_entity_t builtin_subscriptions_ = 0;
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
  std::uint64_t guid() const { return guid_; }
  std::size_t matched() const;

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
  // Takes one sample; false when there is none.
  bool Take(std::vector<std::uint8_t>& cdr);
  std::size_t matched() const;

 private:
  static void OnDataAvailable(dds_entity_t reader, void* arg);
  dds_entity_t reader_ = 0;
  std::function<void()> on_data_;
};

}  // namespace ros2_lite
