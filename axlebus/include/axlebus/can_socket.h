// One raw CAN socket: kernel SocketCAN, or a participant of the user-space bus when
// AXLEBUS_CAN_HUB names a hub. The calls mirror the socket calls the transport makes
// (socket, setsockopt, bind, read, write) so both paths keep the same semantics.
#pragma once

#include <linux/can.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace axlebus {

class CanSocket {
 public:
  CanSocket();
  ~CanSocket();
  CanSocket(const CanSocket&) = delete;
  CanSocket& operator=(const CanSocket&) = delete;

  // socket(PF_CAN, SOCK_RAW, CAN_RAW), or a TCP socket for the hub. False with errno set.
  bool Open();
  // setsockopt(CAN_RAW_FILTER): `length` bytes of can_filter records. 0 or -1.
  int SetFilters(const void* filters, int length);
  int SetLoopback(bool on);
  int SetRecvOwn(bool on);
  // User-space bus only: the machine this socket stands for (see user_bus.h). A simulated
  // drive or a sniffer names its own host so that it sees every frame on the bus.
  void SetHostTag(std::string host) { host_ = std::move(host); }
  // Binds to the interface (or joins the hub's bus of that name). False on failure;
  // error() then says why.
  bool Bind(const char* device);
  // Blocking read of one frame: 16 on success, 0..15 for an incomplete frame or the
  // peer going away, -1 with errno on error (ECANCELED after Interrupt()).
  ssize_t Read(can_frame& frame);
  // User-space bus: the last Read came short because the hub closed the connection
  // (it stopped, crashed or dropped this participant).
  bool hub_closed() const { return hub_closed_; }
  // Writes one frame: 16 on success, otherwise -1 with errno.
  ssize_t Write(const can_frame& frame);
  // Wakes a blocked Read, which then returns -1 with errno ECANCELED, as does every Read
  // after it. On the user-space bus it shuts the connection for reading.
  void Interrupt();
  void Close();

  int fd() const { return fd_; }
  bool user_space() const { return user_space_; }
  const std::string& error() const { return error_; }

 private:
  bool JoinHub(const char* device);
  bool Accepts(canid_t id);
  void HandleControl(const can_frame& record);

  int fd_ = -1;
  int wake_fd_ = -1;
  bool user_space_ = false;
  std::atomic<bool> hub_closed_{false};
  std::atomic<bool> interrupted_{false};
  std::string hub_;
  std::string host_;
  std::string error_;
  bool loopback_ = true;
  bool recv_own_ = false;

  // user-space bus: receive filters are applied here, as the kernel would on its side
  std::mutex filter_mutex_;
  std::vector<can_filter> filters_;
  std::atomic<bool> write_fail_{false};
  unsigned char buffer_[4096];
  size_t buffered_ = 0;
  size_t consumed_ = 0;
};

// True when AXLEBUS_CAN_HUB is set (the process runs on the user-space bus).
bool UserBusSelected();

// Whether a data frame of identifier `id` passes `filters` as CAN_RAW matches them: one
// filter {can_id, can_mask} passes it when id & can_mask equals can_id & can_mask, or, with
// CAN_INV_FILTER in can_id, when they differ. No filters pass nothing.
bool FiltersAccept(const std::vector<can_filter>& filters, canid_t id);

}  // namespace axlebus
