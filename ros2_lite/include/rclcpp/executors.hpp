#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "rclcpp/node.hpp"

namespace rclcpp {

enum class FutureReturnCode { SUCCESS, INTERRUPTED, TIMEOUT };

class ExecutorOptions {};

class Executor {
 public:
  using SharedPtr = std::shared_ptr<Executor>;
  explicit Executor(const ExecutorOptions& = ExecutorOptions()) {}
  virtual ~Executor();  // lets go of its nodes
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  // Throws std::runtime_error when the node is already in an executor, as rclcpp does.
  void add_node(Node::SharedPtr node, bool notify = true);
  void remove_node(Node::SharedPtr node, bool notify = true);
  virtual void spin() = 0;
  // Runs what is ready now, then returns.
  void spin_some(std::chrono::nanoseconds max_duration = std::chrono::nanoseconds(0));
  void cancel();

  template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
  FutureReturnCode spin_until_future_complete(const FutureT& future, std::chrono::duration<TimeRepT, TimeT> timeout =
                                                                         std::chrono::duration<TimeRepT, TimeT>(-1)) {
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    for (;;) {
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return FutureReturnCode::SUCCESS;
      if (!Running()) return FutureReturnCode::INTERRUPTED;
      auto waited = std::chrono::steady_clock::now() - start;
      if (limit.count() >= 0 && waited >= limit) return FutureReturnCode::TIMEOUT;
      RunOnce(std::chrono::milliseconds(10));
    }
  }

 protected:
  bool Running() const;
  // Runs one ready callback, waiting up to `max_wait` for one. False when nothing ran.
  bool RunOnce(std::chrono::nanoseconds max_wait);
  std::vector<std::weak_ptr<Node>> nodes_;
  std::mutex nodes_mutex_;
  std::atomic<bool> canceled_{false};
};

namespace executors {

class SingleThreadedExecutor : public Executor {
 public:
  using Executor::Executor;
  void spin() override;
};

class MultiThreadedExecutor : public Executor {
 public:
  // 0 threads: as many as the machine has cores (at least two).
  explicit MultiThreadedExecutor(const ExecutorOptions& options = ExecutorOptions(), std::size_t number_of_threads = 0,
                                 bool yield_before_execute = false,
                                 std::chrono::nanoseconds timeout = std::chrono::nanoseconds(-1));
  void spin() override;
  std::size_t get_number_of_threads() const { return threads_; }

 private:
  std::size_t threads_;
};

}  // namespace executors

void spin(Node::SharedPtr node);
void spin_some(Node::SharedPtr node);

template <typename FutureT, typename TimeRepT = int64_t, typename TimeT = std::milli>
FutureReturnCode spin_until_future_complete(
    Node::SharedPtr node, const FutureT& future,
    std::chrono::duration<TimeRepT, TimeT> timeout = std::chrono::duration<TimeRepT, TimeT>(-1)) {
  executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  return executor.spin_until_future_complete(future, timeout);
}

}  // namespace rclcpp
