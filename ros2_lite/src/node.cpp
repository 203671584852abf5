#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/utilities.hpp"
#include "ros2_lite/parameter_services.hpp"
#include "ros2_lite/rosout.hpp"

namespace rclcpp {
namespace {

// Where the layer's lines about dropped samples go.
ros2_lite::MalformedLog::Sink ErrorLine() {
  return [](const std::string& line) {
    ROS2_LITE_LOG(ros2_lite::Severity::kError, get_logger("ros2_lite"), "%s", line.c_str());
  };
}

std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }

// The "clientid" in a matched endpoint's user data, if it has one; frees the endpoint.
std::optional<std::string> ClientId(dds_builtintopic_endpoint_t* endpoint) {
  void* data = nullptr;
  std::size_t size = 0;
  std::string id;
  bool found = false;
  if (dds_qget_userdata(endpoint->qos, &data, &size) && data != nullptr)
    found = ros2_lite::UserDataValue(std::string(static_cast<const char*>(data), size), "clientid", &id);
  dds_free(data);
  dds_builtintopic_free_endpoint(endpoint);
  if (!found) return std::nullopt;
  return id;
}

std::string LoggerName(const std::string& ns, const std::string& name) {
  if (ns == "/") return name;
  std::string prefix = ns.substr(1);
  std::replace(prefix.begin(), prefix.end(), '/', '.');
  return prefix + "." + name;
}

}  // namespace

Node::Node(const std::string& node_name, const NodeOptions& options) : Node(node_name, "", options) {}

// rcl_node_init's order: the name and namespace the program gives are checked (rclcpp names
// the one that is wrong), then -r __node and -r __ns apply. A remapped name that is still
// wrong fails as rcl fails when it makes the node's first publisher.
Node::Node(const std::string& node_name, const std::string& namespace_arg, const NodeOptions&)
    : name_(node_name),
      namespace_(ros2_lite::AbsoluteNamespace(namespace_arg)),
      logger_(rclcpp::get_logger("")),
      clock_(std::make_shared<Clock>(RCL_ROS_TIME)),
      default_group_(std::make_shared<CallbackGroup>(CallbackGroupType::MutuallyExclusive)) {
  std::size_t index = 0;
  if (!ros2_lite::GetContext().ok)
    throw exceptions::RCLError(
        "the given context is not valid, either rcl_init() was not called or rcl_shutdown() was called.",
        "failed to initialize rcl node");
  if (const char* reason = ros2_lite::NodeNameError(node_name, &index))
    throw exceptions::InvalidNodeNameError(node_name.c_str(), reason, index);
  if (ros2_lite::NamespaceError(namespace_, &index) != nullptr) {
    const char* reason = ros2_lite::NamespaceError(namespace_arg, &index);
    throw exceptions::InvalidNamespaceError(namespace_arg.c_str(), reason, index);
  }
  const auto& rules = ros2_lite::GetContext().args.remaps;
  for (const auto& rule : rules) {
    if (rule.kind != ros2_lite::RemapRule::Kind::kNodeName || (rule.node && *rule.node != node_name)) continue;
    name_ = rule.replacement;
    break;
  }
  for (const auto& rule : rules) {
    if (rule.kind != ros2_lite::RemapRule::Kind::kNamespace || (rule.node && *rule.node != name_)) continue;
    namespace_ = rule.replacement;
    break;
  }
  const char* reason = ros2_lite::NodeNameError(name_, &index);
  if (reason == nullptr) reason = ros2_lite::NamespaceError(namespace_, &index);
  if (reason != nullptr) throw exceptions::RCLError(reason, "failed to initialize rcl node");
  logger_ = rclcpp::get_logger(LoggerName(namespace_, name_));
  // The participant exists from the first node on; each node is named in ros_discovery_info.
  graph_node_ = ros2_lite::Graph::Get().AddNode(name_, namespace_);
  if (ros2_lite::GetContext().args.rosout) {
    rosout_ = std::make_unique<ros2_lite::Rosout>(logger_.get_name());
    rosout_->JoinGraph(graph_node_);
  }
  parameter_services_ = std::make_unique<ros2_lite::ParameterServices>(*this);
}

Node::~Node() = default;

std::string Node::get_fully_qualified_name() const { return (namespace_ == "/" ? "" : namespace_) + "/" + name_; }

const ParameterValue& Node::declare_parameter(const std::string& name, const ParameterValue& default_value,
                                              const ParameterDescriptor& descriptor, bool ignore_override) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (name.empty()) throw exceptions::InvalidParametersException("parameter name must not be empty");
  if (parameters_.count(name))
    throw exceptions::ParameterAlreadyDeclaredException("parameter '" + name + "' has already been declared");
  if (!descriptor.dynamic_typing && default_value.get_type() == PARAMETER_NOT_SET)
    throw exceptions::InvalidParameterTypeException(
        name, "cannot declare a statically typed parameter with an uninitialized value");
  ParameterValue value = default_value;
  if (!ignore_override) {
    // Every node key that matches this node, in rcl's order: a later one wins.
    const std::string fqn = get_fully_qualified_name();
    for (const auto& entry : ros2_lite::GetContext().args.parameters) {
      if (!ros2_lite::NodeKeyMatches(entry.key, fqn)) continue;
      auto it = entry.values.find(name);
      if (it != entry.values.end()) value = it->second;
    }
  }
  if (!descriptor.dynamic_typing && value.get_type() != default_value.get_type()) {
    throw exceptions::InvalidParameterTypeException(
        name, "Wrong parameter type, parameter {" + name + "} is of type {" + to_string(default_value.get_type()) +
                  "}, setting it to {" + to_string(value.get_type()) + "} is not allowed.");
  }
  parameters_[name] = value;
  parameter_services_->Declared(name, value, descriptor);
  return parameters_[name];
}

bool Node::has_parameter(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parameters_.count(name) != 0;
}

Parameter Node::get_parameter(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end()) throw exceptions::ParameterNotDeclaredException(name);
  return Parameter(name, it->second);
}

CallbackGroup::SharedPtr Node::create_callback_group(CallbackGroupType type, bool) {
  auto group = std::make_shared<CallbackGroup>(type);
  std::lock_guard<std::mutex> lock(mutex_);
  groups_.push_back(group);
  return group;
}

std::string Node::Resolve(const std::string& name, ros2_lite::NameKind kind, const char* entity) const {
  return ros2_lite::ResolveName(name, name_, namespace_, kind, entity, ros2_lite::GetContext().args.remaps);
}

void Node::Register(const std::shared_ptr<ros2_lite::Executable>& entity, const CallbackGroup::SharedPtr& group) {
  {
    std::lock_guard<std::mutex> context_lock(ros2_lite::GetContext().mutex);
    entity->group = group ? group.get() : default_group_.get();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (group && std::find(groups_.begin(), groups_.end(), group) == groups_.end()) groups_.push_back(group);
  entities_.push_back(entity);
  ros2_lite::GetContext().Notify();
}

void Node::Executables(std::vector<std::shared_ptr<ros2_lite::Executable>>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::remove_if(entities_.begin(), entities_.end(), [&](const std::weak_ptr<ros2_lite::Executable>& w) {
    auto e = w.lock();
    if (!e) return true;
    out.push_back(std::move(e));
    return false;
  });
  entities_.erase(it, entities_.end());
}

// --- entities ---

SubscriptionBase::SubscriptionBase(const std::string& topic, const ros2_lite::MessageType& type, const QoS& qos)
    : topic_(topic),
      type_(type),
      malformed_("message", topic, ErrorLine()),
      reader_("rt" + topic, type.dds_name, qos.settings(), [this] { Arrived(); }) {}

SubscriptionBase::~SubscriptionBase() { malformed_.Flush(Now()); }

void SubscriptionBase::Execute() {
  malformed_.Tick(Now());
  pending_ = false;
  if (!reader_.Take(cdr_)) return;
  // What arrives from now on signals again; what the take may have left is looked at next.
  if (reader_.MayHaveMore()) pending_ = true;
  Deliver(cdr_);
}

void SubscriptionBase::Dropped(const std::runtime_error& e) { malformed_.Dropped(e.what(), Now()); }

TimerBase::TimerBase(std::chrono::nanoseconds period, std::function<void()> callback)
    : period_(period.count() > 0 ? period : std::chrono::nanoseconds(1)),
      callback_(std::move(callback)),
      next_(std::chrono::steady_clock::now() + period_) {}

void TimerBase::Execute() {
  const auto now = std::chrono::steady_clock::now();
  next_ += period_;
  if (next_ <= now) {  // missed calls are not made up for: the next one is in the future
    const auto behind = (now - next_) / period_ + 1;
    next_ += period_ * behind;
  }
  callback_();
}

void TimerBase::reset() {
  canceled_ = false;
  next_ = std::chrono::steady_clock::now() + period_;
  ros2_lite::GetContext().Notify();
}

ServiceBase::ServiceBase(const std::string& name, const ros2_lite::MessageType& request,
                         const ros2_lite::MessageType& response, const QoS& qos)
    : name_(name),
      request_type_(request),
      response_type_(response),
      malformed_("request", name, ErrorLine()),
      user_data_(ros2_lite::ClientServiceUserData(true, ros2_lite::Domain::Get().NextClientServiceId())),
      writer_("rr" + name + "Reply", response.dds_name, ros2_lite::WithUserData(qos.settings(), user_data_)),
      reader_("rq" + name + "Request", request.dds_name, ros2_lite::WithUserData(qos.settings(), user_data_), [this] {
        pending_ = true;
        ros2_lite::GetContext().Notify();
      }) {}

ServiceBase::~ServiceBase() { malformed_.Flush(Now()); }

void ServiceBase::Execute() {
  malformed_.Tick(Now());
  pending_ = false;
  std::vector<std::uint8_t> request;
  dds_instance_handle_t request_writer = 0;
  if (!reader_.Take(request, &request_writer)) return;
  pending_ = true;
  std::vector<std::uint8_t> response;
  if (Handle(request, response) && ReplyReaderMatched(request_writer)) writer_.Write(response);
}

// rmw_cyclonedds_cpp's check before a reply: a client that names itself ("clientid=" in its
// request writer's user data) gets the reply once its reply reader with the same id is
// matched; one that does not is answered at once; one whose request writer is gone is not.
bool ServiceBase::ReplyReaderMatched(dds_instance_handle_t request_writer) {
  dds_builtintopic_endpoint_t* writer = dds_get_matched_publication_data(reader_.entity(), request_writer);
  if (writer == nullptr) return false;
  const std::optional<std::string> client_id = ClientId(writer);
  if (!client_id) return true;
  const auto end = Now() + std::chrono::milliseconds(100);
  for (;;) {
    std::vector<dds_instance_handle_t> readers(64);
    dds_return_t n = dds_get_matched_subscriptions(writer_.entity(), readers.data(), readers.size());
    if (n > 0 && static_cast<std::size_t>(n) > readers.size()) {
      readers.resize(static_cast<std::size_t>(n) + 16);
      n = dds_get_matched_subscriptions(writer_.entity(), readers.data(), readers.size());
    }
    for (dds_return_t i = 0; i < std::min<dds_return_t>(n, static_cast<dds_return_t>(readers.size())); ++i) {
      dds_builtintopic_endpoint_t* reader = dds_get_matched_subscription_data(writer_.entity(), readers[i]);
      if (reader != nullptr && ClientId(reader) == client_id) return true;
    }
    if (Now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ServiceBase::Dropped(const std::runtime_error& e) { malformed_.Dropped(e.what(), Now()); }

ClientBase::ClientBase(const std::string& name, const ros2_lite::MessageType& request,
                       const ros2_lite::MessageType& response, const QoS& qos)
    : name_(name),
      request_type_(request),
      response_type_(response),
      malformed_("reply", name, ErrorLine()),
      user_data_(ros2_lite::ClientServiceUserData(false, ros2_lite::Domain::Get().NextClientServiceId())),
      writer_("rq" + name + "Request", request.dds_name, ros2_lite::WithUserData(qos.settings(), user_data_)),
      reader_("rr" + name + "Reply", response.dds_name, ros2_lite::WithUserData(qos.settings(), user_data_), [this] {
        pending_ = true;
        ros2_lite::GetContext().Notify();
      }) {}

bool ClientBase::WaitForService(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!service_is_ready()) {
    if (!ok() || (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::int64_t ClientBase::Send(const void* request) {
  ros2_lite::RequestHeader header;
  header.guid = writer_.guid();
  header.sequence = ++sequence_;
  std::vector<std::uint8_t> cdr;
  ros2_lite::Serialize(request_type_.members, request, cdr, &header);
  writer_.Write(cdr);
  return header.sequence;
}

ClientBase::~ClientBase() { malformed_.Flush(Now()); }

void ClientBase::Execute() {
  malformed_.Tick(Now());
  pending_ = false;
  std::vector<std::uint8_t> reply;
  if (!reader_.Take(reply)) return;
  pending_ = true;
  ros2_lite::RequestHeader header;
  try {
    header = ros2_lite::DeserializeRequestHeader(reply.data(), reply.size());
  } catch (const std::runtime_error& e) {
    return Dropped(e);
  }
  if (header.guid != writer_.guid()) return;  // an answer to another client
  Complete(header.sequence, reply);
}

void ClientBase::Dropped(const std::runtime_error& e) { malformed_.Dropped(e.what(), Now()); }

}  // namespace rclcpp
