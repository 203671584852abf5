// Hands the newest value from one writer thread to one reader thread that must never block:
// two slots under a mutex the reader only tries to take.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

template <typename T>
class RealtimeBuffer {
 public:
  // Stores `value` as the newest. Waits for the mutex with try-lock and 500 µs sleeps.
  void Write(const T& value) {
    while (!mutex_.try_lock()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    slots_[1] = value;
    new_data_ = true;
    mutex_.unlock();
  }

  // The newest value the reader could get: swaps in a new one when the mutex is free and a
  // new value is marked, otherwise keeps the one it already holds.
  const T& Read() {
    if (mutex_.try_lock()) {
      if (new_data_) {
        std::swap(slots_[0], slots_[1]);
        new_data_ = false;
      }
      mutex_.unlock();
    }
    return slots_[0];
  }

 private:
  T slots_[2]{T(), T()};  // [0] held by the reader, [1] written by the writer; value-initialised
  bool new_data_ = false;
  std::mutex mutex_;
};
