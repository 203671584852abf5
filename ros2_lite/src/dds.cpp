#include "ros2_lite/dds.hpp"

#include <dds/ddsi/ddsi_serdata.h>
#include <dds/ddsi/ddsi_sertype.h>
#include <dds/ddsi/q_radmin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ros2_lite {
namespace {

// A sample is the serialized message, encapsulation header included.
struct Blob : ddsi_serdata {
  std::vector<std::uint8_t> bytes;
  Blob(const ddsi_sertype* type, ddsi_serdata_kind kind) { ddsi_serdata_init(this, type, kind); }
};

Blob* NewBlob(const ddsi_sertype* type, ddsi_serdata_kind kind) {
  auto* d = new Blob(type, kind);
  d->hash = type != nullptr ? type->serdata_basehash : 0;  // keyless: every sample one instance
  return d;
}

uint32_t BlobSize(const ddsi_serdata* d) { return static_cast<uint32_t>(static_cast<const Blob*>(d)->bytes.size()); }
void BlobFree(ddsi_serdata* d) { delete static_cast<Blob*>(d); }
bool BlobEqKey(const ddsi_serdata*, const ddsi_serdata*) { return true; }

ddsi_serdata* BlobFromSer(const ddsi_sertype* type, ddsi_serdata_kind kind, const nn_rdata* fragchain, size_t size) {
  Blob* d = NewBlob(type, kind);
  d->bytes.resize(size);
  uint32_t off = 0;
  while (fragchain != nullptr) {
    if (fragchain->maxp1 > off) {
      const unsigned char* payload = NN_RMSG_PAYLOADOFF(fragchain->rmsg, NN_RDATA_PAYLOAD_OFF(fragchain));
      std::memcpy(d->bytes.data() + off, payload + off - fragchain->min, fragchain->maxp1 - off);
      off = fragchain->maxp1;
    }
    fragchain = fragchain->nextfrag;
  }
  return d;
}

ddsi_serdata* BlobFromSerIov(const ddsi_sertype* type, ddsi_serdata_kind kind, ddsrt_msg_iovlen_t niov,
                             const ddsrt_iovec_t* iov, size_t size) {
  Blob* d = NewBlob(type, kind);
  d->bytes.reserve(size);
  for (ddsrt_msg_iovlen_t i = 0; i < niov; ++i) {
    const auto* p = static_cast<const std::uint8_t*>(iov[i].iov_base);
    d->bytes.insert(d->bytes.end(), p, p + iov[i].iov_len);
  }
  return d;
}

ddsi_serdata* BlobFromKeyhash(const ddsi_sertype* type, const ddsi_keyhash*) { return NewBlob(type, SDK_KEY); }

// Cyclone sends a serialized sample rounded up to a multiple of 4 bytes (the CDR padding of
// the DDSI submessage) and reads that many from the blob, so the blob carries the zeros
// itself, as rmw_cyclonedds' does: otherwise the bytes after the heap block go on the wire.
ddsi_serdata* BlobFromSample(const ddsi_sertype* type, ddsi_serdata_kind kind, const void* sample) {
  Blob* d = NewBlob(type, kind);
  if (kind == SDK_DATA) {
    const auto& cdr = *static_cast<const std::vector<std::uint8_t>*>(sample);
    // Cyclone sends a payload in whole 4-byte units and reads them from the serdata: without
    // zeros up to the next multiple of 4 it would send up to 3 bytes from beyond the vector's
    // end. rmw_cyclonedds pads the same way; a reader stops where its type ends.
    d->bytes.reserve(cdr.size() + 3);
    d->bytes = cdr;
    d->bytes.resize((cdr.size() + 3) / 4 * 4, 0);
  }
  return d;
}

void BlobToSer(const ddsi_serdata* d, size_t off, size_t sz, void* buf) {
  std::memcpy(buf, static_cast<const Blob*>(d)->bytes.data() + off, sz);
}

ddsi_serdata* BlobToSerRef(const ddsi_serdata* d, size_t off, size_t sz, ddsrt_iovec_t* ref) {
  ref->iov_base = const_cast<std::uint8_t*>(static_cast<const Blob*>(d)->bytes.data() + off);
  ref->iov_len = static_cast<ddsrt_iov_len_t>(sz);
  return ddsi_serdata_ref(d);
}

void BlobToSerUnref(ddsi_serdata* d, const ddsrt_iovec_t*) { ddsi_serdata_unref(d); }

bool BlobToSample(const ddsi_serdata* d, void* sample, void**, void*) {
  *static_cast<std::vector<std::uint8_t>*>(sample) = static_cast<const Blob*>(d)->bytes;
  return true;
}

ddsi_serdata* BlobToUntyped(const ddsi_serdata* d) {
  Blob* key = NewBlob(d->type, SDK_KEY);
  key->type = nullptr;
  return key;
}

bool BlobUntypedToSample(const ddsi_sertype*, const ddsi_serdata*, void*, void**, void*) { return true; }

size_t BlobPrint(const ddsi_sertype*, const ddsi_serdata* d, char* buf, size_t size) {
  return static_cast<size_t>(std::snprintf(buf, size, "(%zu bytes of CDR)", static_cast<const Blob*>(d)->bytes.size()));
}

void BlobKeyhash(const ddsi_serdata*, ddsi_keyhash* buf, bool) { std::memset(buf, 0, sizeof(*buf)); }

const ddsi_serdata_ops kSerdataOps = {
    BlobEqKey, BlobSize,     BlobFromSer,    BlobFromSerIov, BlobFromKeyhash, BlobFromSample,
    BlobToSer, BlobToSerRef, BlobToSerUnref, BlobToSample,   BlobToUntyped,   BlobUntypedToSample,
    BlobFree,  BlobPrint,    BlobKeyhash,
#ifdef DDS_HAS_SHM
    nullptr,   nullptr,
#endif
};

void TypeFree(ddsi_sertype* tp) {
  ddsi_sertype_fini(tp);
  delete tp;
}
void TypeZero(const ddsi_sertype*, void*, size_t) {}
void TypeRealloc(void** ptrs, const ddsi_sertype*, void*, size_t, size_t count) {
  for (size_t i = 0; i < count; ++i) ptrs[i] = nullptr;
}
void TypeFreeSamples(const ddsi_sertype*, void**, size_t, dds_free_op_t) {}
bool TypeEqual(const ddsi_sertype* a, const ddsi_sertype* b) { return std::strcmp(a->type_name, b->type_name) == 0; }
uint32_t TypeHash(const ddsi_sertype* tp) {
  uint32_t h = 2166136261u;
  for (const char* c = tp->type_name; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
  return h;
}

const ddsi_sertype_ops kSertypeOps = {
    ddsi_sertype_v0, nullptr, TypeFree, TypeZero, TypeRealloc, TypeFreeSamples, TypeEqual,
    TypeHash,        nullptr, nullptr,  nullptr,  nullptr,     nullptr,         nullptr,
};

dds_qos_t* MakeQos(const QosSettings& s) {
  dds_qos_t* qos = dds_create_qos();
  dds_qset_reliability(qos, s.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT, DDS_SECS(1));
  dds_qset_history(qos, s.keep_all ? DDS_HISTORY_KEEP_ALL : DDS_HISTORY_KEEP_LAST, static_cast<int32_t>(s.depth));
  dds_qset_durability(qos, s.transient_local ? DDS_DURABILITY_TRANSIENT_LOCAL : DDS_DURABILITY_VOLATILE);
  if (s.lifespan_ns > 0) dds_qset_lifespan(qos, s.lifespan_ns);
  dds_data_representation_id_t xcdr1 = DDS_DATA_REPRESENTATION_XCDR1;
  dds_qset_data_representation(qos, 1, &xcdr1);
  if (!s.user_data.empty()) dds_qset_userdata(qos, s.user_data.data(), s.user_data.size());
  return qos;
}

Guid EntityGuid(dds_entity_t entity) {
  dds_guid_t g{};
  dds_get_guid(entity, &g);
  Guid out{};
  static_assert(sizeof(g.v) == sizeof(Guid), "a DDS GUID is 16 bytes");
  std::memcpy(out.data(), g.v, out.size());
  return out;
}

bool Set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

std::string Domain::LoopbackConfig() {
  return "<CycloneDDS xmlns=\"https://cdds.io/config\"><Domain id=\"any\"><General>"
         "<Interfaces><NetworkInterface name=\"lo\"/></Interfaces><AllowMulticast>false</AllowMulticast>"
         "</General><Discovery><ParticipantIndex>auto</ParticipantIndex>"
         "<MaxAutoParticipantIndex>64</MaxAutoParticipantIndex>"
         "<Peers><Peer address=\"127.0.0.1\"/></Peers></Discovery></Domain></CycloneDDS>";
}

DomainConfig ChooseDomainConfig(const char* localhost_only, const char* network, const char* cyclonedds_uri) {
  DomainConfig out;
  const bool local_asked = localhost_only != nullptr && std::strcmp(localhost_only, "1") == 0;
  const bool open_asked = (localhost_only != nullptr && std::strcmp(localhost_only, "0") == 0) ||
                          (network != nullptr && std::strcmp(network, "1") == 0);
  out.loopback = local_asked || !open_asked;
  if (out.loopback) out.config = Domain::LoopbackConfig();
  if (Set(cyclonedds_uri)) out.config += (out.config.empty() ? "" : ",") + std::string(cyclonedds_uri);
  return out;
}

bool UserDataValue(const std::string& user_data, const std::string& key, std::string* value) {
  std::size_t start = 0;
  while (start < user_data.size()) {
    std::size_t end = user_data.find(';', start);
    if (end == std::string::npos) end = user_data.size();
    const std::size_t equals = user_data.find('=', start);
    if (equals < end && user_data.compare(start, equals - start, key) == 0 && equals - start == key.size()) {
      *value = user_data.substr(equals + 1, end - equals - 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string ClientServiceUserData(bool service, const Guid& id) {
  std::string out = service ? "serviceid=" : "clientid=";
  char byte[4];
  for (std::size_t i = 0; i < id.size(); ++i) {
    std::snprintf(byte, sizeof(byte), i == 0 ? "%2x" : ".%x", static_cast<unsigned>(id[i]));
    out += byte;
  }
  return out + ";";
}

Domain& Domain::Get() {
  static Domain domain;
  return domain;
}

Domain::Domain() {
  dds_domainid_t id = 0;
  if (const char* text = std::getenv("ROS_DOMAIN_ID"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > 232)
      throw std::runtime_error(std::string("ROS_DOMAIN_ID=") + text + " is not a domain id (0 to 232)");
    id = static_cast<dds_domainid_t>(value);
  }
  const DomainConfig config = ChooseDomainConfig(std::getenv("ROS_LOCALHOST_ONLY"), std::getenv("ROS2_LITE_NETWORK"),
                                                 std::getenv("CYCLONEDDS_URI"));
  if (dds_create_domain(id, config.config.c_str()) < 0) throw std::runtime_error("cannot create the DDS domain");
  dds_qos_t* qos = dds_create_qos();
  const char enclave[] = "enclave=/;";
  dds_qset_userdata(qos, enclave, sizeof(enclave) - 1);
  participant_ = dds_create_participant(id, qos, nullptr);
  dds_delete_qos(qos);
  if (participant_ < 0)
    throw std::runtime_error(std::string("cannot create the DDS participant: ") + dds_strretcode(participant_));
  guid_ = EntityGuid(participant_);
  builtin_publications_ = dds_create_reader(participant_, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr);
  builtin_subscriptions_ = dds_create_reader(participant_, DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, nullptr, nullptr);
}

dds_entity_t Domain::Topic(const std::string& name, const std::string& type_name, ddsi_sertype** sertype) {
  // The longest name ROS 2 lets through is "rq" + 247 + "Request"; Cyclone has crashed on far
  // longer ones, so a caller that skipped the name checks stops here.
  constexpr std::size_t kMaxTopicName = 2 + 247 + 7;
  if (name.size() > kMaxTopicName)
    throw std::runtime_error("a DDS topic name of " + std::to_string(name.size()) +
                             " characters is longer than ROS 2 allows (" + std::to_string(kMaxTopicName) + ")");
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : topics_) {
    if (e.name == name) {
      if (std::strcmp(e.sertype->type_name, type_name.c_str()) != 0)
        throw std::runtime_error("topic " + name + " already has type " + e.sertype->type_name);
      *sertype = e.sertype;
      return e.topic;
    }
  }
  auto* st = new ddsi_sertype();
  ddsi_sertype_init(st, type_name.c_str(), &kSertypeOps, &kSerdataOps, true);
  st->allowed_data_representation = DDS_DATA_REPRESENTATION_RESTRICT_DEFAULT;
  ddsi_sertype* registered = st;
  const dds_entity_t topic =
      dds_create_topic_sertype(participant_, name.c_str(), &registered, nullptr, nullptr, nullptr);
  if (topic < 0) {
    TypeFree(st);
    throw std::runtime_error("cannot create topic " + name + ": " + dds_strretcode(topic));
  }
  topics_.push_back(Entry{name, topic, registered});
  *sertype = registered;
  return topic;
}

Guid Domain::NextClientServiceId() {
  const std::uint32_t n = ++client_service_ids_;
  Guid id = guid_;
  for (std::size_t i = 0; i < 4; ++i) id[12 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
  return id;
}

std::vector<EndpointInfo> Domain::Endpoints() {
  std::vector<EndpointInfo> out;
  // A node of ROS 2 has a dozen endpoints or more (its parameter services among them).
  constexpr std::size_t kMax = 4096;
  std::vector<void*> samples(kMax, nullptr);
  std::vector<dds_sample_info_t> infos(kMax);
  for (dds_entity_t reader : {builtin_publications_, builtin_subscriptions_}) {
    const int n = dds_read(reader, samples.data(), infos.data(), kMax, kMax);
    for (int i = 0; i < n; ++i) {
      if (!infos[i].valid_data || infos[i].instance_state != DDS_IST_ALIVE) continue;
      const auto* e = static_cast<const dds_builtintopic_endpoint_t*>(samples[i]);
      EndpointInfo info{e->topic_name, e->type_name, reader == builtin_publications_, {}, {}};
      std::memcpy(info.guid.data(), e->key.v, info.guid.size());
      EndpointQos& q = info.qos;
      dds_duration_t blocking = 0;
      q.known_reliability = dds_qget_reliability(e->qos, &q.reliability, &blocking);
      q.known_history = dds_qget_history(e->qos, &q.history, &q.depth);
      q.known_durability = dds_qget_durability(e->qos, &q.durability);
      q.known_lifespan = dds_qget_lifespan(e->qos, &q.lifespan);
      q.known_deadline = dds_qget_deadline(e->qos, &q.deadline);
      q.known_liveliness = dds_qget_liveliness(e->qos, &q.liveliness, &q.lease_duration);
      out.push_back(std::move(info));
    }
    if (n > 0) dds_return_loan(reader, samples.data(), n);
    std::fill(samples.begin(), samples.end(), nullptr);
  }
  return out;
}

Writer::Writer(const std::string& topic, const std::string& type_name, const QosSettings& settings) {
  Domain& domain = Domain::Get();
  const dds_entity_t t = domain.Topic(topic, type_name, &sertype_);
  dds_qos_t* qos = MakeQos(settings);
  writer_ = dds_create_writer(domain.participant(), t, qos, nullptr);
  dds_delete_qos(qos);
  if (writer_ < 0) throw std::runtime_error("cannot create a writer on " + topic + ": " + dds_strretcode(writer_));
  dds_instance_handle_t handle = 0;
  dds_get_instance_handle(writer_, &handle);
  guid_ = handle;
}

Writer::~Writer() {
  if (writer_ > 0) dds_delete(writer_);
}

bool Writer::Write(const std::vector<std::uint8_t>& cdr) {
  ddsi_serdata* d = ddsi_serdata_from_sample(sertype_, SDK_DATA, &cdr);
  d->timestamp.v = dds_time();
  return dds_writecdr(writer_, d) >= 0;
}

Guid Writer::dds_guid() const { return EntityGuid(writer_); }

std::size_t Writer::matched() const {
  dds_publication_matched_status_t status{};
  dds_get_publication_matched_status(writer_, &status);
  return status.current_count;
}

Reader::Reader(const std::string& topic, const std::string& type_name, const QosSettings& settings,
               std::function<void()> on_data)
    : on_data_(std::move(on_data)) {
  Domain& domain = Domain::Get();
  ddsi_sertype* sertype = nullptr;
  const dds_entity_t t = domain.Topic(topic, type_name, &sertype);
  dds_qos_t* qos = MakeQos(settings);
  dds_listener_t* listener = dds_create_listener(this);
  dds_lset_data_available(listener, &Reader::OnDataAvailable);
  reader_ = dds_create_reader(domain.participant(), t, qos, listener);
  dds_delete_listener(listener);
  dds_delete_qos(qos);
  if (reader_ < 0) throw std::runtime_error("cannot create a reader on " + topic + ": " + dds_strretcode(reader_));
}

Reader::~Reader() {
  if (held_ != nullptr) ddsi_serdata_unref(held_);
  if (reader_ > 0) dds_delete(reader_);
}

void Reader::OnDataAvailable(dds_entity_t, void* arg) {
  auto* self = static_cast<Reader*>(arg);
  if (self->on_data_) self->on_data_();
}

Guid Reader::dds_guid() const { return EntityGuid(reader_); }

bool Reader::Take(std::vector<std::uint8_t>& cdr, dds_instance_handle_t* writer) {
  if (held_ != nullptr) {
    const auto& bytes = static_cast<const Blob*>(held_)->bytes;
    cdr.assign(bytes.begin(), bytes.end());
    if (writer != nullptr) *writer = held_writer_;
    ddsi_serdata_unref(held_);
    held_ = nullptr;
    return true;
  }
  // Two at a time: the second tells whether the reader is empty now, which spares the
  // executor a look that would find nothing after every sample.
  constexpr int kBatch = 2;
  for (;;) {
    ddsi_serdata* d[kBatch] = {nullptr, nullptr};
    dds_sample_info_t info[kBatch];
    const int n = dds_takecdr(reader_, d, kBatch, info, DDS_ANY_STATE);
    batch_was_full_ = n == kBatch;
    if (n <= 0) return false;
    bool taken = false;
    for (int i = 0; i < n; ++i) {
      if (!info[i].valid_data) {
        ddsi_serdata_unref(d[i]);
      } else if (!taken) {
        const auto& bytes = static_cast<const Blob*>(d[i])->bytes;
        cdr.assign(bytes.begin(), bytes.end());
        if (writer != nullptr) *writer = info[i].publication_handle;
        ddsi_serdata_unref(d[i]);
        taken = true;
      } else {
        held_ = d[i];
        held_writer_ = info[i].publication_handle;
      }
    }
    if (taken) return true;
    if (!batch_was_full_) return false;
  }
}

std::size_t Reader::matched() const {
  dds_subscription_matched_status_t status{};
  dds_get_subscription_matched_status(reader_, &status);
  return status.current_count;
}

}  // namespace ros2_lite
