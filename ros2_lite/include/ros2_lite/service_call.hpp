// One request to a service from outside a node, as `ros2 service call` or ros2param make
// it: waits for the service to match, sends, and waits for the answer to this request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ros2_lite/dds.hpp"
#include "ros2_lite/typesupport.hpp"

namespace ros2_lite {

// Empty when the service did not match or answer within `timeout`. `service` is the full
// name ("/probe/get_parameters").
template <typename ServiceT>
std::optional<typename ServiceT::Response> CallService(const std::string& service,
                                                       const typename ServiceT::Request& request,
                                                       std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const MessageType request_type = MessageTypeOf<typename ServiceT::Request>();
  const MessageType response_type = MessageTypeOf<typename ServiceT::Response>();
  std::mutex mutex;
  std::condition_variable cv;
  bool arrived = false;
  Writer writer("rq" + service + "Request", request_type.dds_name, QosSettings{});
  Reader reader("rr" + service + "Reply", response_type.dds_name, QosSettings{}, [&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      arrived = true;
    }
    cv.notify_all();
  });
  const auto end = Clock::now() + timeout;
  while ((writer.matched() == 0 || reader.matched() == 0) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (writer.matched() == 0 || reader.matched() == 0) return std::nullopt;
  // Matched here does not yet mean matched there: the service's reader may not know this
  // writer yet (a volatile reader then never sees the request), or its reply writer this
  // reader (the answer is lost). So a request without an answer is sent again, with the
  // next sequence number, every half second; an answer to any of them is the answer.
  std::int64_t sequence = 0;
  auto next_send = Clock::now();
  std::vector<std::uint8_t> reply;
  while (Clock::now() < end) {
    if (Clock::now() >= next_send) {
      const RequestHeader header{writer.guid(), ++sequence};
      std::vector<std::uint8_t> cdr;
      Serialize(request_type.members, &request, cdr, &header);
      writer.Write(cdr);
      next_send = Clock::now() + std::chrono::milliseconds(500);
    }
    while (reader.Take(reply)) {
      typename ServiceT::Response response;
      RequestHeader got;
      try {
        Deserialize(response_type.members, reply.data(), reply.size(), &response, &got);
      } catch (const std::runtime_error&) {
        continue;  // not readable: the answer may still come
      }
      if (got.guid == writer.guid() && got.sequence >= 1 && got.sequence <= sequence) return response;
    }
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return arrived; });
    arrived = false;
  }
  return std::nullopt;
}

}  // namespace ros2_lite
