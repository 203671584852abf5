#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/logging.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/time.hpp"
#include "ros2_lite/context.hpp"
#include "ros2_lite/dds.hpp"
#include "ros2_lite/graph.hpp"
#include "ros2_lite/malformed_log.hpp"
#include "ros2_lite/typesupport.hpp"

namespace ros2_lite {
class ParameterServices;
class Rosout;
}  // namespace ros2_lite

struct rmw_request_id_t {
  std::int8_t writer_guid[16];
  std::int64_t sequence_number;
};

namespace rclcpp {

class NodeOptions {
 public:
  NodeOptions() = default;
};

// What rclcpp's option structs carry that the programs use: the callback group.
struct PublisherOptions {
  CallbackGroup::SharedPtr callback_group = nullptr;
};
struct SubscriptionOptions {
  CallbackGroup::SharedPtr callback_group = nullptr;
};

// --- publishers ---

template <typename MessageT>
class Publisher {
 public:
  using SharedPtr = std::shared_ptr<Publisher>;
  Publisher(const std::string& topic, const QoS& qos)
      : topic_(topic),
        type_(ros2_lite::MessageTypeOf<MessageT>()),
        writer_("rt" + topic, type_.dds_name, qos.settings()) {}
  void publish(const MessageT& message) {
    thread_local std::vector<std::uint8_t> cdr;  // kept for its capacity; publish runs on any thread
    ros2_lite::Serialize(type_.members, &message, cdr);
    writer_.Write(cdr);
  }
  void publish(std::unique_ptr<MessageT> message) { publish(*message); }
  const char* get_topic_name() const { return topic_.c_str(); }
  std::size_t get_subscription_count() const { return writer_.matched(); }
  // Names the writer as the node's in ros_discovery_info, for as long as the publisher lives.
  void JoinGraph(const std::shared_ptr<ros2_lite::GraphNodeHandle>& node) {
    graph_entry_ = ros2_lite::Graph::Get().Associate(node, {}, {writer_.dds_guid()});
  }

 private:
  std::string topic_;
  ros2_lite::MessageType type_;
  ros2_lite::Writer writer_;
  ros2_lite::GraphEntry graph_entry_;
};

// --- subscriptions ---

// Subscriptions, services and clients drop a sample they cannot read, with a rate-limited
// line (ros2_lite::MalformedLog); they are also ready when its count is due.
class SubscriptionBase : public ros2_lite::Executable {
 public:
  SubscriptionBase(const std::string& topic, const ros2_lite::MessageType& type, const QoS& qos);
  ~SubscriptionBase() override;
  bool Ready(std::chrono::steady_clock::time_point now) override { return pending_ || malformed_.Due(now); }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override { return malformed_.due(); }
  void Execute() override;
  const char* get_topic_name() const { return topic_.c_str(); }
  std::size_t get_publisher_count() const { return reader_.matched(); }
  void JoinGraph(const std::shared_ptr<ros2_lite::GraphNodeHandle>& node) {
    graph_entry_ = ros2_lite::Graph::Get().Associate(node, {reader_.dds_guid()}, {});
  }

 protected:
  virtual void Deliver(const std::vector<std::uint8_t>& cdr) = 0;
  void Dropped(const std::runtime_error& e);
  void Arrived() {
    pending_ = true;
    ros2_lite::GetContext().Notify();
  }
  std::string topic_;
  ros2_lite::MessageType type_;
  std::atomic<bool> pending_{false};
  ros2_lite::MalformedLog malformed_;
  ros2_lite::Reader reader_;
  ros2_lite::GraphEntry graph_entry_;
  std::vector<std::uint8_t> cdr_;  // the sample being delivered; kept for its capacity
};

template <typename MessageT>
class Subscription : public SubscriptionBase {
 public:
  using SharedPtr = std::shared_ptr<Subscription>;
  using Callback = std::function<void(std::shared_ptr<MessageT>)>;
  Subscription(const std::string& topic, const QoS& qos, Callback callback)
      : SubscriptionBase(topic, ros2_lite::MessageTypeOf<MessageT>(), qos), callback_(std::move(callback)) {}

 protected:
  void Deliver(const std::vector<std::uint8_t>& cdr) override {
    auto message = std::make_shared<MessageT>();
    try {
      ros2_lite::Deserialize(type_.members, cdr.data(), cdr.size(), message.get());
    } catch (const std::runtime_error& e) {
      return Dropped(e);
    }
    callback_(message);  // what it throws is the program's, as in rclcpp
  }

 private:
  Callback callback_;
};

// --- timers ---

class TimerBase : public ros2_lite::Executable {
 public:
  using SharedPtr = std::shared_ptr<TimerBase>;
  TimerBase(std::chrono::nanoseconds period, std::function<void()> callback);
  bool Ready(std::chrono::steady_clock::time_point now) override { return !canceled_ && now >= next_; }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override {
    if (canceled_) return std::nullopt;
    return next_;
  }
  void Execute() override;
  void cancel() { canceled_ = true; }
  bool is_canceled() const { return canceled_; }
  void reset();
  std::chrono::nanoseconds period() const { return period_; }

 private:
  std::chrono::nanoseconds period_;
  std::function<void()> callback_;
  std::chrono::steady_clock::time_point next_;
  std::atomic<bool> canceled_{false};
};

using WallTimerBase = TimerBase;

// --- services ---

class ServiceBase : public ros2_lite::Executable {
 public:
  ServiceBase(const std::string& name, const ros2_lite::MessageType& request, const ros2_lite::MessageType& response,
              const QoS& qos);
  ~ServiceBase() override;
  bool Ready(std::chrono::steady_clock::time_point now) override { return pending_ || malformed_.Due(now); }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override { return malformed_.due(); }
  void Execute() override;
  const char* get_service_name() const { return name_.c_str(); }
  void JoinGraph(const std::shared_ptr<ros2_lite::GraphNodeHandle>& node) {
    graph_entry_ = ros2_lite::Graph::Get().Associate(node, {reader_.dds_guid()}, {writer_.dds_guid()});
  }

 protected:
  // Handles one request payload; fills the response payload. False when the request was
  // dropped as malformed.
  virtual bool Handle(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>& response) = 0;
  void Dropped(const std::runtime_error& e);
  // Whether the reply reader of the client whose request writer is `request_writer` is matched,
  // waiting for it up to 100 ms as rmw_cyclonedds_cpp does before it sends a reply.
  bool ReplyReaderMatched(dds_instance_handle_t request_writer);
  std::string name_;
  ros2_lite::MessageType request_type_;
  ros2_lite::MessageType response_type_;
  std::atomic<bool> pending_{false};
  ros2_lite::MalformedLog malformed_;
  std::string user_data_;  // "serviceid=...;" on both endpoints
  ros2_lite::Writer writer_;
  ros2_lite::Reader reader_;
  ros2_lite::GraphEntry graph_entry_;
};

template <typename ServiceT>
class Service : public ServiceBase {
 public:
  using SharedPtr = std::shared_ptr<Service>;
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using Callback = std::function<void(const std::shared_ptr<rmw_request_id_t>, const std::shared_ptr<Request>,
                                      std::shared_ptr<Response>)>;
  Service(const std::string& name, const QoS& qos, Callback callback)
      : ServiceBase(name, ros2_lite::MessageTypeOf<Request>(), ros2_lite::MessageTypeOf<Response>(), qos),
        callback_(std::move(callback)) {}

 protected:
  bool Handle(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) override {
    auto request = std::make_shared<Request>();
    auto response = std::make_shared<Response>();
    ros2_lite::RequestHeader header;
    try {
      ros2_lite::Deserialize(request_type_.members, in.data(), in.size(), request.get(), &header);
    } catch (const std::runtime_error& e) {
      Dropped(e);
      return false;
    }
    auto id = std::make_shared<rmw_request_id_t>();
    std::memcpy(id->writer_guid, &header.guid, sizeof(header.guid));
    id->sequence_number = header.sequence;
    callback_(id, request, response);
    ros2_lite::Serialize(response_type_.members, response.get(), out, &header);
    return true;
  }

 private:
  Callback callback_;
};

// --- clients ---

class ClientBase : public ros2_lite::Executable {
 public:
  ClientBase(const std::string& name, const ros2_lite::MessageType& request, const ros2_lite::MessageType& response,
             const QoS& qos);
  ~ClientBase() override;
  bool Ready(std::chrono::steady_clock::time_point now) override { return pending_ || malformed_.Due(now); }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override { return malformed_.due(); }
  void Execute() override;
  bool service_is_ready() const { return writer_.matched() > 0 && reader_.matched() > 0; }
  template <class Rep, class Period>
  bool wait_for_service(std::chrono::duration<Rep, Period> timeout) {
    return WaitForService(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }
  const char* get_service_name() const { return name_.c_str(); }
  void JoinGraph(const std::shared_ptr<ros2_lite::GraphNodeHandle>& node) {
    graph_entry_ = ros2_lite::Graph::Get().Associate(node, {reader_.dds_guid()}, {writer_.dds_guid()});
  }

 protected:
  bool WaitForService(std::chrono::nanoseconds timeout);
  std::int64_t Send(const void* request);
  virtual void Complete(std::int64_t sequence, const std::vector<std::uint8_t>& payload) = 0;
  void Dropped(const std::runtime_error& e);
  std::string name_;
  ros2_lite::MessageType request_type_;
  ros2_lite::MessageType response_type_;
  std::atomic<bool> pending_{false};
  std::atomic<std::int64_t> sequence_{0};
  ros2_lite::MalformedLog malformed_;
  std::string user_data_;  // "clientid=...;" on both endpoints
  ros2_lite::Writer writer_;
  ros2_lite::Reader reader_;
  ros2_lite::GraphEntry graph_entry_;
};

template <typename ServiceT>
class Client : public ClientBase {
 public:
  using SharedPtr = std::shared_ptr<Client>;
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;
  using SharedRequest = std::shared_ptr<Request>;
  using SharedResponse = std::shared_ptr<Response>;
  using SharedFuture = std::shared_future<SharedResponse>;

  // rclcpp's: a std::future (one get()) and the request's sequence number.
  struct FutureAndRequestId {
    std::future<SharedResponse> future;
    std::int64_t request_id;
    SharedResponse get() { return future.get(); }
    bool valid() const noexcept { return future.valid(); }
    void wait() const { future.wait(); }
    template <class Rep, class Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& d) const {
      return future.wait_for(d);
    }
    SharedFuture share() noexcept { return future.share(); }
    [[deprecated("FutureAndRequestId: use .future.share() instead of the implicit conversion")]]
    operator SharedFuture() {
      return future.share();
    }  // NOLINT(runtime/explicit)
  };

  Client(const std::string& name, const QoS& qos)
      : ClientBase(name, ros2_lite::MessageTypeOf<Request>(), ros2_lite::MessageTypeOf<Response>(), qos) {}

  FutureAndRequestId async_send_request(SharedRequest request) {
    std::promise<SharedResponse> promise;
    auto future = promise.get_future();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t id = Send(request.get());
    waiting_.emplace(id, std::move(promise));
    return FutureAndRequestId{std::move(future), id};
  }

 protected:
  void Complete(std::int64_t sequence, const std::vector<std::uint8_t>& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = waiting_.find(sequence);
    if (it == waiting_.end()) return;
    auto response = std::make_shared<Response>();
    ros2_lite::RequestHeader header;
    try {
      ros2_lite::Deserialize(response_type_.members, payload.data(), payload.size(), response.get(), &header);
    } catch (const std::runtime_error& e) {
      return Dropped(e);  // the request still waits: a good reply may follow
    }
    it->second.set_value(response);
    waiting_.erase(it);
  }

 private:
  std::mutex mutex_;
  std::map<std::int64_t, std::promise<SharedResponse>> waiting_;
};

// --- the node ---

namespace detail {

// The parameter list of a callback, as rclcpp's function_traits finds it: a lambda or functor
// with one operator(), a function or a function pointer. (Generic lambdas do not compile with
// rclcpp either.)
template <typename T>
struct CallbackArgs : CallbackArgs<decltype(&T::operator())> {};
template <typename C, typename R, typename... A>
struct CallbackArgs<R (C::*)(A...) const> {
  using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct CallbackArgs<R (C::*)(A...)> {
  using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct CallbackArgs<R (*)(A...)> {
  using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct CallbackArgs<R(A...)> {
  using Args = std::tuple<A...>;
};

template <typename MessageT>
[[deprecated("use 'void(std::shared_ptr<const MessageT>)' instead")]] std::function<void(std::shared_ptr<MessageT>)>
DeprecatedSharedPtrCallback(std::function<void(std::shared_ptr<MessageT>)> callback) {
  return callback;
}

// The signatures Humble takes for one message: const MessageT&, std::unique_ptr<MessageT>,
// std::shared_ptr<const MessageT> (by value or const reference), and, deprecated,
// std::shared_ptr<MessageT>.
template <typename MessageT, typename CallbackT>
std::function<void(std::shared_ptr<MessageT>)> AdaptSubscriptionCallback(CallbackT&& callback) {
  using Args = typename CallbackArgs<std::remove_pointer_t<std::decay_t<CallbackT>>>::Args;
  static_assert(std::tuple_size_v<Args> == 1, "a subscription callback takes one message argument");
  using Arg = std::tuple_element_t<0, Args>;
  if constexpr (std::is_same_v<Arg, const MessageT&>) {
    return [cb = std::forward<CallbackT>(callback)](std::shared_ptr<MessageT> m) mutable { cb(*m); };
  } else if constexpr (std::is_same_v<Arg, std::unique_ptr<MessageT>>) {
    return [cb = std::forward<CallbackT>(callback)](std::shared_ptr<MessageT> m) mutable {
      cb(std::make_unique<MessageT>(*m));
    };
  } else if constexpr (std::is_same_v<Arg, std::shared_ptr<const MessageT>> ||
                       std::is_same_v<Arg, const std::shared_ptr<const MessageT>&>) {
    return [cb = std::forward<CallbackT>(callback)](std::shared_ptr<MessageT> m) mutable {
      cb(std::shared_ptr<const MessageT>(std::move(m)));
    };
  } else if constexpr (std::is_same_v<Arg, std::shared_ptr<MessageT>>) {
    return DeprecatedSharedPtrCallback<MessageT>(std::forward<CallbackT>(callback));
  } else {
    static_assert(sizeof(CallbackT) == 0, "unsupported subscription callback signature");
  }
}

// rclcpp's checks on a timer period, with its exception texts.
template <typename DurationRepT, typename DurationT>
std::chrono::nanoseconds SafeTimerPeriod(std::chrono::duration<DurationRepT, DurationT> period) {
  if (period < std::chrono::duration<DurationRepT, DurationT>::zero())
    throw std::invalid_argument{"timer period cannot be negative"};
  constexpr auto maximum_safe_cast_ns =
      std::chrono::nanoseconds::max() - std::chrono::duration<DurationRepT, DurationT>(1);
  constexpr auto ns_max_as_double =
      std::chrono::duration_cast<std::chrono::duration<double, std::chrono::nanoseconds::period>>(maximum_safe_cast_ns);
  if (period > ns_max_as_double)
    throw std::invalid_argument{"timer period must be less than std::chrono::nanoseconds::max()"};
  const auto period_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(period);
  if (period_ns < std::chrono::nanoseconds::zero())
    throw std::runtime_error{"Casting timer period to nanoseconds resulted in integer overflow."};
  return period_ns;
}

}  // namespace detail

class Node : public std::enable_shared_from_this<Node> {
 public:
  using SharedPtr = std::shared_ptr<Node>;

  explicit Node(const std::string& node_name, const NodeOptions& options = NodeOptions());
  explicit Node(const std::string& node_name, const std::string& namespace_,
                const NodeOptions& options = NodeOptions());
  virtual ~Node();

  const char* get_name() const { return name_.c_str(); }
  const char* get_namespace() const { return namespace_.c_str(); }
  std::string get_fully_qualified_name() const;
  Logger get_logger() const { return logger_; }
  Clock::SharedPtr get_clock() { return clock_; }
  Clock::ConstSharedPtr get_clock() const { return clock_; }
  Time now() const { return clock_->now(); }

  // Parameters: an override from -p or a parameter file, of the last node key rcl met that
  // matches this node, replaces the default; one of another type throws, as in rclcpp.
  const ParameterValue& declare_parameter(const std::string& name, const ParameterValue& default_value,
                                          const ParameterDescriptor& descriptor = ParameterDescriptor(),
                                          bool ignore_override = false);
  // Returns what rclcpp returns: int64_t for an integer default, double for a floating one,
  // std::string for text.
  template <typename ParameterT>
  auto declare_parameter(const std::string& name, const ParameterT& default_value,
                         const ParameterDescriptor& descriptor = ParameterDescriptor(), bool ignore_override = false) {
    return declare_parameter(name, ParameterValue(default_value), descriptor, ignore_override)
        .template get<ParameterT>();
  }
  bool has_parameter(const std::string& name) const;
  Parameter get_parameter(const std::string& name) const;
  template <typename ParameterT>
  bool get_parameter(const std::string& name, ParameterT& value) const {
    if (!has_parameter(name)) return false;
    value = get_parameter(name).get_value<ParameterT>();
    return true;
  }

  template <typename MessageT>
  typename Publisher<MessageT>::SharedPtr create_publisher(const std::string& topic, const QoS& qos,
                                                           const PublisherOptions& options = PublisherOptions()) {
    (void)options;
    auto publisher =
        std::make_shared<Publisher<MessageT>>(Resolve(topic, ros2_lite::NameKind::kTopic, "publisher"), qos);
    publisher->JoinGraph(graph_node_);
    return publisher;
  }

  template <typename MessageT, typename CallbackT>
  typename Subscription<MessageT>::SharedPtr create_subscription(
      const std::string& topic, const QoS& qos, CallbackT&& callback,
      const SubscriptionOptions& options = SubscriptionOptions()) {
    auto sub = std::make_shared<Subscription<MessageT>>(
        Resolve(topic, ros2_lite::NameKind::kTopic, "subscription"), qos,
        detail::AdaptSubscriptionCallback<MessageT>(std::forward<CallbackT>(callback)));
    sub->JoinGraph(graph_node_);
    Register(sub, options.callback_group);
    return sub;
  }

  template <typename ServiceT, typename CallbackT>
  typename Service<ServiceT>::SharedPtr create_service(const std::string& name, CallbackT&& callback,
                                                       const rmw_qos_profile_t& qos = rmw_qos_profile_services_default,
                                                       CallbackGroup::SharedPtr group = nullptr) {
    using Request = typename ServiceT::Request;
    using Response = typename ServiceT::Response;
    typename Service<ServiceT>::Callback adapted;
    if constexpr (std::is_invocable_v<CallbackT, std::shared_ptr<Request>, std::shared_ptr<Response>>) {
      adapted = [cb = std::forward<CallbackT>(callback)](
                    const std::shared_ptr<rmw_request_id_t>, const std::shared_ptr<Request> request,
                    std::shared_ptr<Response> response) mutable { cb(request, response); };
    } else {
      adapted = std::forward<CallbackT>(callback);
    }
    auto service = std::make_shared<Service<ServiceT>>(Resolve(name, ros2_lite::NameKind::kService, "service"),
                                                       QoS(QoSInitialization::from_rmw(qos), qos), std::move(adapted));
    service->JoinGraph(graph_node_);
    Register(service, group);
    return service;
  }

  template <typename ServiceT>
  typename Client<ServiceT>::SharedPtr create_client(const std::string& name,
                                                     const rmw_qos_profile_t& qos = rmw_qos_profile_services_default,
                                                     CallbackGroup::SharedPtr group = nullptr) {
    auto client = std::make_shared<Client<ServiceT>>(Resolve(name, ros2_lite::NameKind::kService, "client"),
                                                     QoS(QoSInitialization::from_rmw(qos), qos));
    client->JoinGraph(graph_node_);
    Register(client, group);
    return client;
  }

  // Throws std::invalid_argument for a negative period or one nanoseconds cannot hold.
  template <typename DurationRepT = std::int64_t, typename DurationT = std::milli, typename CallbackT>
  TimerBase::SharedPtr create_wall_timer(std::chrono::duration<DurationRepT, DurationT> period, CallbackT callback,
                                         CallbackGroup::SharedPtr group = nullptr) {
    auto timer =
        std::make_shared<TimerBase>(detail::SafeTimerPeriod(period), std::function<void()>(std::move(callback)));
    Register(timer, group);
    return timer;
  }

  CallbackGroup::SharedPtr create_callback_group(CallbackGroupType type, bool automatically_add = true);

  // Used by the executors: appends the node's live entities to `out`.
  void Executables(std::vector<std::shared_ptr<ros2_lite::Executable>>& out);
  // Set while an executor holds the node; rclcpp refuses a second executor.
  std::atomic<bool>& AssociatedWithExecutor() { return associated_with_executor_; }

 private:
  // The name on the wire; throws rclcpp's exceptions for a name ROS 2 refuses, before any DDS entity exists.
  std::string Resolve(const std::string& name, ros2_lite::NameKind kind, const char* entity) const;
  void Register(const std::shared_ptr<ros2_lite::Executable>& entity, const CallbackGroup::SharedPtr& group);

  std::string name_;
  std::string namespace_;
  Logger logger_;
  Clock::SharedPtr clock_;
  CallbackGroup::SharedPtr default_group_;
  std::vector<CallbackGroup::SharedPtr> groups_;
  mutable std::mutex mutex_;
  std::map<std::string, ParameterValue> parameters_;
  std::vector<std::weak_ptr<ros2_lite::Executable>> entities_;
  std::atomic<bool> associated_with_executor_{false};
  // The node in ros_discovery_info; its publishers, subscriptions, services and clients
  // hold it too, so they leave the graph before it does, as under rclcpp.
  std::shared_ptr<ros2_lite::GraphNodeHandle> graph_node_;
  // Made last: they create services and publishers on this node.
  friend class ros2_lite::ParameterServices;
  std::unique_ptr<ros2_lite::ParameterServices> parameter_services_;
  std::unique_ptr<ros2_lite::Rosout> rosout_;
};

}  // namespace rclcpp
