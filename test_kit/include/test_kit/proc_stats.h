// CPU time and resident memory of a process, from /proc, for benchmarks.
#pragma once

#include <sys/types.h>

namespace axlebus_test {

// User plus system CPU time the process has used, seconds.
double CpuSeconds(pid_t pid);
// Resident set size, kB.
long RssKb(pid_t pid);

}  // namespace axlebus_test
