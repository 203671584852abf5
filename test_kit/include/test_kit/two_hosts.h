// Two hosts for tests, made by the test itself: two network namespaces joined by one veth
// pair with private addresses, as a robot's computer and a laptop on one link. Traffic
// between them stays on that pair; the namespaces (and with them the pair) are removed when
// the object ends, also when the test fails. Making them needs root (CAP_SYS_ADMIN and
// CAP_NET_ADMIN); where that is refused, ok() is false and why() says what the system said.
#pragma once

#include <string>
#include <vector>

namespace axlebus_test {

class TwoHosts {
 public:
  enum Host { kRobot, kLaptop };

  TwoHosts();
  ~TwoHosts();
  TwoHosts(const TwoHosts&) = delete;
  TwoHosts& operator=(const TwoHosts&) = delete;

  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

  // `argv` run on `host`: in its namespace, with the ROS 2 layer's network reach open
  // (ROS2_LITE_NETWORK=1) so that DDS uses the link rather than loopback alone. The
  // process id of the child is the program's own (ip and env exec it).
  std::vector<std::string> On(Host host, std::vector<std::string> argv) const;
  const std::string& address(Host host) const { return host == kRobot ? robot_address_ : laptop_address_; }

 private:
  bool Run(const std::vector<std::string>& argv);

  std::string robot_, laptop_;  // namespace names
  std::string robot_address_ = "10.213.0.1", laptop_address_ = "10.213.0.2";
  bool ok_ = false;
  bool made_robot_ = false, made_laptop_ = false;
  std::string why_;
};

}  // namespace axlebus_test
