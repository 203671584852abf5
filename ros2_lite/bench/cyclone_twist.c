/* The twist benchmark on plain Cyclone DDS (idlc-generated type, C API), loopback only:
 * "cyclone_twist recv" then "cyclone_twist send". Same phases as twist_bench, and the same
 * reference loop beside the latency samples: test_kit's ReferenceLoop, written again in C
 * so that this program stays free of the project's code. */
#include <dds/dds.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "twist.h"

static const char* kConfig =
    "<CycloneDDS xmlns=\"https://cdds.io/config\"><Domain id=\"any\"><General>"
    "<Interfaces><NetworkInterface name=\"lo\"/></Interfaces><AllowMulticast>false</AllowMulticast>"
    "</General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>64</MaxAutoParticipantIndex>"
    "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery></Domain></CycloneDDS>";

/* Monotonic nanoseconds as a double. The sender stores this in lx and the receiver subtracts it
   from its own reading, which works because both processes run on one host and read the same
   monotonic clock. */
static double now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

/* Returns -1, 0 or 1 by comparing instead of subtracting, so qsort sees the right sign even for
   very close or very distant values. */
static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

/* The sender's pace between latency samples, ns. */
#define PACE_NS 500000

/* A thread that wakes every PACE_NS to absolute deadlines on the monotonic clock and
 * records how late it woke; a wake-up past later deadlines is one sample, and the loop goes
 * on at the next deadline still ahead. */
struct reference_loop {
  pthread_t thread;
  /* Set by reference_stop; the thread checks it once per tick, so stopping can take up to one
     period. */
  atomic_int stop;
  int64_t* lateness_ns;
  /* n entries of lateness_ns are filled, out of capacity; skipped counts deadlines passed over
     after a late wake-up. */
  size_t n, capacity, skipped;
};

static int64_t ns_of(const struct timespec* t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }

static void* reference_run(void* arg) {
  struct reference_loop* loop = arg;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  /* The first deadline is one period after the thread starts. */
  int64_t deadline = ns_of(&now) + PACE_NS;
  while (!atomic_load_explicit(&loop->stop, memory_order_relaxed)) {
    const struct timespec at = {(time_t)(deadline / 1000000000), (long)(deadline % 1000000000)};
    /* clock_nanosleep returns the error number instead of setting errno; an interrupted sleep
       retries the same absolute deadline. */
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t woke = ns_of(&now);
    /* Once the buffer is full, later wake-ups are not recorded, but the loop keeps running. */
    if (loop->n < loop->capacity) loop->lateness_ns[loop->n++] = woke - deadline;
    /* Example: deadline 1.0 ms, woke at 2.2 ms. The loop records 1.2 ms, advances to 1.5 ms, then
       skips 1.5 and 2.0 (skipped += 2) and next sleeps to 2.5 ms. */
    deadline += PACE_NS;
    while (deadline <= woke) deadline += PACE_NS, ++loop->skipped;
  }
  return NULL;
}

static int compare_ns(const void* a, const void* b) {
  const int64_t x = *(const int64_t*)a, y = *(const int64_t*)b;
  return (x > y) - (x < y);
}

static void reference_stop(struct reference_loop* loop) {
  /* The first call joins and sorts. Every later call returns at once, so the receiver can call
     this for each burst sample and again before printing. The buffer is read only after the join. */
  if (atomic_exchange(&loop->stop, 1)) return;
  pthread_join(loop->thread, NULL);
  qsort(loop->lateness_ns, loop->n, sizeof(int64_t), compare_ns);
}

/* Nearest rank, microseconds. */
static double reference_at(const struct reference_loop* loop, double q) {
  if (loop->n == 0) return 0;
  /* Nearest rank: with n=1000, q=0.5 gives index 500 and q=0.99 gives 990. The clamp catches q=1. */
  size_t i = (size_t)((double)loop->n * q);
  if (i > loop->n - 1) i = loop->n - 1;
  return (double)loop->lateness_ns[i] / 1000.0;
}

static void nap_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, NULL);
}

int main(int argc, char** argv) {
  const char* role = argc > 1 ? argv[1] : "";
  /* atoi gives 0 for text that is not a number. */
  const int samples = argc > 2 ? atoi(argv[2]) : 2000;
  const int burst = argc > 3 ? atoi(argv[3]) : 50000;
  dds_create_domain(0, kConfig);
  dds_entity_t participant = dds_create_participant(0, NULL, NULL);
  dds_entity_t topic = dds_create_topic(participant, &bench_Twist_desc, "cyclone_bench_twist", NULL, NULL);
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  if (strcmp(role, "recv") == 0) {
    dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
    dds_entity_t waitset = dds_create_waitset(participant);
    dds_entity_t condition = dds_create_readcondition(reader, DDS_ANY_STATE);
    dds_waitset_attach(waitset, condition, 0);
    double* latency = calloc((size_t)samples + 1, sizeof(double));
    size_t n = 0;
    long burst_count = 0;
    double first = 0, last = 0;
    struct reference_loop loop = {0};
    loop.capacity = 240000; /* two minutes at the pace */
    loop.lateness_ns = calloc(loop.capacity, sizeof(int64_t));
    pthread_create(&loop.thread, NULL, reference_run, &loop);
    printf("ready\n");
    fflush(stdout);
    for (int done = 0; !done;) {
      /* A timeout just loops again. The receiver ends only after it takes an ly==3.0 sample. */
      dds_waitset_wait(waitset, NULL, 0, DDS_SECS(10));
      bench_Twist sample;
      void* ptr = &sample;
      dds_sample_info_t info;
      /* Takes one sample at a time into the stack buffer that ptr points at. */
      while (dds_take(reader, &ptr, &info, 1, 1) > 0) {
        /* Infos without data, such as dispose or unregister notices, carry no sample. */
        if (!info.valid_data) continue;
        const double t = now_ns();
        /* ly tags the phase: 1.0 marks a latency sample whose lx is the send time, 2.0 a burst
           sample, and 3.0 the end. */
        if (sample.ly == 1.0) {
          /* Latency in microseconds; samples past the requested count are dropped. */
          if (n < (size_t)samples) latency[n++] = (t - sample.lx) / 1000.0;
          continue;
        }
        /* The first non-latency sample ends the reference loop, so its lateness covers only the
           latency phase. */
        reference_stop(&loop);
        if (sample.ly == 2.0) {
          if (burst_count++ == 0) first = t;
          last = t;
        } else if (sample.ly == 3.0) done = 1;
      }
    }
    qsort(latency, n, sizeof(double), compare);
    /* The rate counts burst_count-1 intervals between the first and last arrival: 50000 received
       over 0.5 s gives 99998 msg/s. */
    const double seconds = (last - first) / 1e9;
    /* The p99 index is 0.99*(n-1), truncated; for n=2000 that is 1979. */
    printf("cyclone    one-way latency: n=%zu p50=%.1f us p99=%.1f us max=%.1f us; throughput: %ld of %d received, %.0f msg/s\n",
           n, n ? latency[n / 2] : 0.0, n ? latency[(size_t)(0.99 * (double)(n - 1))] : 0.0, n ? latency[n - 1] : 0.0,
           burst_count, burst, seconds > 0 ? (double)(burst_count - 1) / seconds : 0.0);
    /* Needed when no burst or end sample ever stopped the loop. */
    reference_stop(&loop);
    printf("cyclone    reference loop (%g us period, no project code): lateness n=%zu p50=%.3f us p99=%.3f us "
           "max=%.3f us skipped=%zu\n",
           PACE_NS / 1000.0, loop.n, reference_at(&loop, 0.5), reference_at(&loop, 0.99),
           loop.n ? (double)loop.lateness_ns[loop.n - 1] / 1000.0 : 0.0, loop.skipped);
    free(loop.lateness_ns);
    free(latency);
  } else if (strcmp(role, "send") == 0) {
    dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
    dds_publication_matched_status_t status = {0};
    /* Polls every 10 ms until this writer has matched a reader. */
    while (status.current_count == 0) {
      dds_get_publication_matched_status(writer, &status);
      nap_us(10000);
    }
    nap_us(200000);
    bench_Twist m = {0};
    for (int i = 0; i < samples; ++i) {
      m.ly = 1.0;
      /* The timestamp is taken immediately before the write, so the measured latency includes the
         write path. */
      m.lx = now_ns();
      dds_write(writer, &m);
      nap_us(PACE_NS / 1000);
    }
    m.ly = 2.0;
    /* Burst samples are written back to back, with no pacing. */
    for (int i = 0; i < burst; ++i) dds_write(writer, &m);
    nap_us(300000);
    m.ly = 3.0;
    /* The end marker is sent five times, 20 ms apart; the receiver stops at the first one it
       takes. */
    for (int i = 0; i < 5; ++i) dds_write(writer, &m), nap_us(20000);
  } else {
    fprintf(stderr, "usage: cyclone_twist recv|send [samples] [burst]\n");
    return 2;
  }
  dds_delete_qos(qos);
  /* Deleting the participant also deletes the entities created under it. */
  dds_delete(participant);
  return 0;
}
