#include <algorithm>
#include <thread>

#include "rclcpp/executors.hpp"
#include "rclcpp/utilities.hpp"

namespace rclcpp {

Executor::~Executor() {
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  for (const auto& weak : nodes_)
    if (auto node = weak.lock()) node->AssociatedWithExecutor() = false;
}

void Executor::add_node(Node::SharedPtr node, bool) {
  if (node->AssociatedWithExecutor().exchange(true))
    throw std::runtime_error("Node '" + node->get_fully_qualified_name() + "' has already been added to an executor.");
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  nodes_.push_back(node);
}

void Executor::remove_node(Node::SharedPtr node, bool) {
  node->AssociatedWithExecutor() = false;
  std::lock_guard<std::mutex> lock(nodes_mutex_);
  nodes_.erase(
      std::remove_if(nodes_.begin(), nodes_.end(), [&](const std::weak_ptr<Node>& w) { return w.lock() == node; }),
      nodes_.end());
}

void Executor::cancel() {
  canceled_ = true;
  ros2_lite::GetContext().Notify();
}

bool Executor::Running() const { return ok() && !canceled_; }

bool Executor::RunOnce(std::chrono::nanoseconds max_wait) {
  auto& context = ros2_lite::GetContext();
  const auto give_up = std::chrono::steady_clock::now() + max_wait;
  // One list per thread, kept between calls for its capacity (this runs for every piece of
  // work); emptied before returning so that no entity outlives its owner's reference here.
  thread_local std::vector<std::shared_ptr<ros2_lite::Executable>> entities;
  struct Release {
    ~Release() { entities.clear(); }
  } release;
  std::unique_lock<std::mutex> lock(context.mutex);
  for (;;) {
    if (!Running()) return false;
    lock.unlock();
    entities.clear();
    {
      std::lock_guard<std::mutex> nodes_lock(nodes_mutex_);
      for (auto& weak : nodes_)
        if (auto node = weak.lock()) node->Executables(entities);
    }
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    auto wake = give_up;
    std::shared_ptr<ros2_lite::Executable> chosen;
    for (auto& e : entities) {
      if (e->running || (e->group->type() == CallbackGroupType::MutuallyExclusive && e->group->busy > 0)) {
        if (!e->running && e->Ready(now)) context.passed_over_busy = true;
        continue;
      }
      if (e->Ready(now)) {
        chosen = e;
        break;
      }
      if (auto deadline = e->Deadline()) wake = std::min(wake, *deadline);
    }
    if (chosen) {
      chosen->running = true;
      ++chosen->group->busy;
      lock.unlock();
      chosen->Execute();
      lock.lock();
      chosen->running = false;
      --chosen->group->busy;
      // This thread goes back to look for work itself; the others need waking only when
      // one of them passed over work this callback's group held back.
      const bool wake_others = context.passed_over_busy;
      context.passed_over_busy = false;
      lock.unlock();
      if (wake_others) context.work.notify_all();
      return true;
    }
    if (now >= give_up) return false;
    context.work.wait_until(lock, wake);
  }
}

void Executor::spin_some(std::chrono::nanoseconds max_duration) {
  const auto end = std::chrono::steady_clock::now() + max_duration;
  while (RunOnce(std::chrono::nanoseconds(0))) {
    if (max_duration.count() > 0 && std::chrono::steady_clock::now() >= end) break;
  }
}

namespace executors {

void SingleThreadedExecutor::spin() {
  while (Running()) RunOnce(std::chrono::milliseconds(100));
}

MultiThreadedExecutor::MultiThreadedExecutor(const ExecutorOptions& options, std::size_t number_of_threads, bool,
                                             std::chrono::nanoseconds)
    : Executor(options),
      threads_(number_of_threads != 0 ? number_of_threads : std::max(2u, std::thread::hardware_concurrency())) {}

void MultiThreadedExecutor::spin() {
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < threads_; ++i)
    workers.emplace_back([this] {
      while (Running()) RunOnce(std::chrono::milliseconds(100));
    });
  while (Running()) RunOnce(std::chrono::milliseconds(100));
  for (auto& w : workers) w.join();
}

}  // namespace executors

void spin(Node::SharedPtr node) {
  executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin();
}

void spin_some(Node::SharedPtr node) {
  executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin_some();
}

}  // namespace rclcpp
