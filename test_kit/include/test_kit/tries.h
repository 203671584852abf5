// A confirmed exchange waits 5 ms for its answer. On a loaded or virtual machine a wake-up
// now and then comes later than that (a few in a thousand exchanges here), and the
// exchange counts as failed, as it would with a slow drive. Operations expected to succeed
// get three tries; a real fault fails every one of them.
#pragma once

namespace axlebus_test {

inline bool Good(bool result) { return result; }
inline bool Good(unsigned short failures) { return failures == 0; }

template <typename Operation>
auto Tries(Operation operation) {
  auto result = operation();
  for (int i = 1; i < 3 && !Good(result); ++i) result = operation();
  return result;
}

}  // namespace axlebus_test

#define SUCCEEDS(call) ::axlebus_test::Tries([&] { return call; })
