/* twist_counts on plain Cyclone DDS (idlc-generated type, C API), loopback only: the same
 * ping-pong of Twist-sized samples with the same phases and counting windows, for
 * callgrind. Start "cyclone_twist_counts echo", then "cyclone_twist_counts ping N". The
 * dumps "twist_cyclone N" of the two processes together are 2 N messages, each written
 * and taken once. Reliable, keep last 10, as ros2_lite's default QoS. */
#include <dds/dds.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <valgrind/callgrind.h>

#include "twist.h"

static const char* kConfig =
    "<CycloneDDS xmlns=\"https://cdds.io/config\"><Domain id=\"any\"><General>"
    "<Interfaces><NetworkInterface name=\"lo\"/></Interfaces><AllowMulticast>false</AllowMulticast>"
    "</General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
    "<MaxAutoParticipantIndex>64</MaxAutoParticipantIndex>"
    "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery></Domain></CycloneDDS>";

enum { kWarmUp = 200 }; /* round trips before counting */

static void nap_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, NULL);
}

static void dump(int count) {
  static char label[64]; /* callgrind reads it after the request */
  snprintf(label, sizeof label, "twist_cyclone %d", count);
  CALLGRIND_DUMP_STATS_AT(label);
}

/* Takes every sample on `forth` and writes it back; counting as twist_counts' echo. */
static int echo(dds_entity_t participant, dds_entity_t forth, dds_entity_t back, const dds_qos_t* qos) {
  dds_entity_t reader = dds_create_reader(participant, forth, qos, NULL);
  dds_entity_t writer = dds_create_writer(participant, back, qos, NULL);
  dds_entity_t waitset = dds_create_waitset(participant);
  dds_waitset_attach(waitset, dds_create_readcondition(reader, DDS_ANY_STATE), 0);
  printf("ready\n");
  fflush(stdout);
  int counting = 0, counted = 0;
  for (int done = 0; !done;) {
    if (dds_waitset_wait(waitset, NULL, 0, DDS_SECS(60)) == 0) return fprintf(stderr, "echo: nothing came\n"), 1;
    bench_Twist sample;
    void* ptr = &sample;
    dds_sample_info_t info;
    while (!done && dds_take(reader, &ptr, &info, 1, 1) > 0) {
      if (!info.valid_data) continue;
      dds_write(writer, &sample);
      if (sample.ly == 2.0) {
        CALLGRIND_ZERO_STATS;
        counting = 1;
      } else if (counting) {
        ++counted;
        if (sample.ly == 3.0) {
          dump(counted);
          done = 1;
        }
      }
    }
  }
  return 0;
}

/* Sends the samples one at a time, each when the echo of the one before has been taken. */
static int ping(dds_entity_t participant, dds_entity_t forth, dds_entity_t back, const dds_qos_t* qos, int samples) {
  dds_entity_t writer = dds_create_writer(participant, forth, qos, NULL);
  dds_entity_t reader = dds_create_reader(participant, back, qos, NULL);
  dds_entity_t waitset = dds_create_waitset(participant);
  dds_waitset_attach(waitset, dds_create_readcondition(reader, DDS_ANY_STATE), 0);
  dds_publication_matched_status_t out = {0};
  dds_subscription_matched_status_t in = {0};
  for (int waited = 0; out.current_count == 0 || in.current_count == 0; ++waited) {
    if (waited == 6000) return fprintf(stderr, "ping: echo not found\n"), 1;
    dds_get_publication_matched_status(writer, &out);
    dds_get_subscription_matched_status(reader, &in);
    nap_us(10000);
  }
  /* The first sample again until its echo comes: matched here need not yet mean matched
   * on the other side. */
  bench_Twist sample = {0};
  sample.ly = 1.0;
  dds_write(writer, &sample);
  int expected = 0, tries = 0;
  for (;;) {
    if (dds_waitset_wait(waitset, NULL, 0, expected == 0 ? DDS_MSECS(500) : DDS_SECS(60)) == 0) {
      if (expected > 0 || ++tries == 120) return fprintf(stderr, "ping: no echo\n"), 1;
      dds_write(writer, &sample);
      continue;
    }
    void* ptr = &sample;
    dds_sample_info_t info;
    while (dds_take(reader, &ptr, &info, 1, 1) > 0) {
      if (!info.valid_data || sample.lx != (double)expected) continue; /* a repeat of the first */
      if (sample.ly == 3.0) return 0;
      const int n = ++expected;
      bench_Twist next = {0};
      next.lx = n;
      next.ly = n < kWarmUp ? 1.0 : n == kWarmUp ? 2.0 : n < kWarmUp + samples ? 1.0 : 3.0;
      dds_write(writer, &next);
      if (next.ly == 2.0) CALLGRIND_ZERO_STATS;
      else if (next.ly == 3.0) dump(samples);
    }
  }
}

int main(int argc, char** argv) {
  const char* role = argc > 1 ? argv[1] : "";
  const int samples = argc > 2 ? atoi(argv[2]) : 2000;
  if ((strcmp(role, "ping") != 0 && strcmp(role, "echo") != 0) || samples < 2) {
    fprintf(stderr, "usage: cyclone_twist_counts echo | cyclone_twist_counts ping [samples >= 2]\n");
    return 2;
  }
  dds_create_domain(0, kConfig);
  dds_entity_t participant = dds_create_participant(0, NULL, NULL);
  dds_entity_t forth = dds_create_topic(participant, &bench_Twist_desc, "cyclone_count_twist", NULL, NULL);
  dds_entity_t back = dds_create_topic(participant, &bench_Twist_desc, "cyclone_count_twist_back", NULL, NULL);
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  const int status = strcmp(role, "echo") == 0 ? echo(participant, forth, back, qos) : ping(participant, forth, back, qos, samples);
  dds_delete_qos(qos);
  dds_delete(participant);
  return status;
}
