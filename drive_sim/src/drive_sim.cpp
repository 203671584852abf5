#include "drive_sim/drive_sim.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "drive_sim/frame_text.h"

namespace drive_sim {
namespace {

bool ParseNumber(const std::string& text, unsigned long max, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);  // decimal, or hex with 0x
  if (*end != '\0' || errno != 0 || v > max || text[0] == '-') return false;
  *value = v;
  return true;
}

const char* kHelp =
    "commands:\n"
    "  truth                          true wheel travel and speed of every motor\n"
    "  error NODE CODE [MOTOR]        set a drive error code (the motor faults)\n"
    "  clear NODE                     clear the error, back to operation\n"
    "  status NODE VALUE|auto [MOTOR] force the statusword, or compute it again\n"
    "  input NODE VALUE               set the input word (Kinco 0x2010:0A)\n"
    "  silent NODE on|off             the node sends and answers nothing\n"
    "  reboot NODE                    reset: boot-up heartbeat, pre-operational\n"
    "  preop NODE [COUNT]             pre-operational, and COUNT such heartbeats at once\n"
    "  drop-sdo NODE COUNT|all|off [INDEX]  lose the next COUNT SDO answers (of INDEX only)\n"
    "  txfail HOST on|off             writes of that host's programs fail (hosted bus only)\n"
    "  get NODE INDEX SUB             read an object\n"
    "  trace sdo|frames on|off        print SDO writes / received frames\n"
    "  quit";

}  // namespace

bool ParseNodes(const std::string& text, std::vector<std::uint8_t>* nodes, std::string* error) {
  nodes->clear();
  std::set<unsigned long> seen;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    unsigned long id = 0;
    if (!ParseNumber(item, 127, &id)) {
      *error = "bad node id \"" + item + "\" in \"" + text + "\" (expected ids 0 to 127, comma separated)";
      return false;
    }
    if (!seen.insert(id).second) {
      *error = "node id " + item + " given twice in \"" + text + "\"";
      return false;
    }
    nodes->push_back(static_cast<std::uint8_t>(id));
  }
  if (nodes->empty()) {
    *error = "no node ids in \"" + text + "\"";
    return false;
  }
  return true;
}

DriveSim::DriveSim(SimOptions options, Output output) : options_(std::move(options)), output_(std::move(output)) {}

DriveSim::~DriveSim() { Stop(); }

bool DriveSim::Start(std::string* error, CanHub* hub) {
  hub_ = hub;
  socket_.SetHostTag("drive_sim");
  if (!socket_.Open() || !socket_.Bind(options_.bus.c_str())) {
    *error = "cannot join bus " + options_.bus + ": " +
             (socket_.error().empty() ? std::string(std::strerror(errno)) : socket_.error());
    return false;
  }
  socket_.SetLoopback(false);
  const auto now = SimClock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = now;
  trace_pdo_ = std::make_unique<PdoDecoder>(*options_.make, options_.encoder_resolution);
  for (std::uint8_t id : options_.nodes) {
    auto node = std::make_unique<SimNode>(*options_.make, id, options_.encoder_resolution, now);
    node->SetTrace([this](const std::string& line) {
      if (output_ && (options_.trace_sdo || line.rfind("sdo write", 0) != 0)) output_(line);
    });
    nodes_[id] = std::move(node);
  }
  running_ = true;
  for (auto& entry : nodes_) entry.second->PowerOn(now, [this](const can_frame& f) { Send(f); });
  reader_ = std::thread(&DriveSim::ReadLoop, this);
  ticker_ = std::thread(&DriveSim::TickLoop, this);
  return true;
}

void DriveSim::Stop() {
  if (!running_.exchange(false)) return;
  socket_.Interrupt();
  if (reader_.joinable()) reader_.join();
  if (ticker_.joinable()) ticker_.join();
  socket_.Close();
}

void DriveSim::Send(const can_frame& frame) { socket_.Write(frame); }

void DriveSim::ReadLoop() {
  for (;;) {
    can_frame frame{};
    ssize_t n = socket_.Read(frame);
    if (n != static_cast<ssize_t>(sizeof(frame))) {
      if (!running_) return;  // Stop() interrupted the read
      std::lock_guard<std::mutex> lock(mutex_);
      if (socket_.hub_closed()) bus_lost_reason_ = "the bus hub closed the connection";
      else if (n < 0) bus_lost_reason_ = std::string("reading the bus failed: ") + std::strerror(errno);
      else bus_lost_reason_ = "read an incomplete CAN frame";
      bus_lost_ = true;
      return;
    }
    const auto now = SimClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (options_.trace_frames && output_) {
      const double seconds = std::chrono::duration<double>(now - started_).count();
      output_("rx " + FrameHex(frame) + "  " + trace_pdo_->DescribeFrame(frame, seconds));
    }
    for (auto& entry : nodes_) entry.second->OnFrame(frame, now, [this](const can_frame& f) { Send(f); });
  }
}

void DriveSim::TickLoop() {
  while (running_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto now = SimClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Rounds of one report per node keep the reports in time order after a stall.
    for (bool behind = true; behind;) {
      behind = false;
      for (auto& entry : nodes_) behind |= entry.second->Tick(now, [this](const can_frame& f) { Send(f); });
    }
  }
}

std::optional<std::string> DriveSim::BusLost() {
  if (!bus_lost_) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  return bus_lost_reason_;
}

SimNode* DriveSim::Node(std::uint8_t id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

std::optional<MotorTruth> DriveSim::Truth(std::uint8_t node, int motor) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimNode* n = Node(node);
  if (n == nullptr || motor < 0 || motor >= n->motor_count()) return std::nullopt;
  return n->Truth(motor, SimClock::now());
}

std::optional<std::uint32_t> DriveSim::Object(std::uint8_t node, std::uint16_t index, std::uint8_t sub) {
  std::lock_guard<std::mutex> lock(mutex_);
  SimNode* n = Node(node);
  if (n == nullptr || !n->objects().Has(index, sub)) return std::nullopt;
  n->Refresh(SimClock::now());
  return n->objects().Get(index, sub);
}

std::string DriveSim::TruthLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = SimClock::now();
  std::string out;
  for (auto& [id, node] : nodes_) {
    for (int m = 0; m < node->motor_count(); ++m) {
      const MotorTruth t = node->Truth(m, now);
      if (!out.empty()) out += "\n";
      out += fmt::format("truth node={} motor={} rpm={:.3f} counts={:.1f} revolutions={:.6f} nmt={} power={}", id,
                         m + 1, t.rpm, t.counts, t.revolutions, NmtName(node->nmt()), PowerName(node->motor(m).power));
    }
  }
  return out;
}

std::string DriveSim::Command(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.empty()) return "";
  const std::string& verb = words[0];
  if (verb == "help") return kHelp;
  if (verb == "truth") return TruthLines();
  if (verb == "trace" && words.size() == 3 && (words[2] == "on" || words[2] == "off")) {
    const bool on = words[2] == "on";
    if (words[1] == "sdo") options_.trace_sdo = on;
    else if (words[1] == "frames") options_.trace_frames = on;
    else return "error: trace sdo|frames on|off";
    return "ok " + line;
  }
  if (verb == "txfail") {
    if (words.size() != 3 || (words[2] != "on" && words[2] != "off")) return "error: txfail HOST on|off";
    if (hub_ == nullptr) return "error: txfail needs the bus hosted by this drive_sim";
    const std::size_t n = hub_->SetWriteFailure(words[1], words[2] == "on");
    return fmt::format("ok {} ({} participant(s))", line, n);
  }

  unsigned long id = 0;
  if (words.size() < 2 || !ParseNumber(words[1], 127, &id))
    return "error: \"" + line + "\": expected a command and a node id (help lists them)";
  std::lock_guard<std::mutex> lock(mutex_);
  SimNode* node = Node(static_cast<std::uint8_t>(id));
  if (node == nullptr) return "error: no simulated node " + words[1];
  const auto now = SimClock::now();
  auto send = [this](const can_frame& f) { Send(f); };
  auto motor_arg = [&](std::size_t at, int* motor) {
    unsigned long m = 1;
    if (words.size() > at && !ParseNumber(words[at], 2, &m)) return false;
    if (m < 1 || static_cast<int>(m) > node->motor_count()) return false;
    *motor = static_cast<int>(m) - 1;
    return true;
  };
  unsigned long value = 0;
  int motor = 0;
  if (verb == "error" && words.size() >= 3 && ParseNumber(words[2], 0xFFFF, &value) && motor_arg(3, &motor)) {
    node->SetError(motor, static_cast<std::uint16_t>(value), now);
  } else if (verb == "clear" && words.size() == 2) {
    node->ClearError(now);
  } else if (verb == "status" && words.size() >= 3 && motor_arg(3, &motor) &&
             (words[2] == "auto" || ParseNumber(words[2], 0xFFFF, &value))) {
    node->ForceStatus(motor, words[2] == "auto" ? std::nullopt : std::optional<std::uint16_t>(value));
  } else if (verb == "input" && words.size() == 3 && ParseNumber(words[2], 0xFFFF, &value)) {
    if (!node->objects().Has(0x2010, 0x0A)) return "error: this make has no input word";
    node->SetInput(static_cast<std::uint16_t>(value));
  } else if (verb == "silent" && words.size() == 3 && (words[2] == "on" || words[2] == "off")) {
    node->SetSilent(words[2] == "on");
  } else if (verb == "reboot" && words.size() == 2) {
    node->Reboot(now, send);
  } else if (verb == "preop" && words.size() <= 3 && (words.size() == 2 || ParseNumber(words[2], 1000, &value))) {
    node->SendPreOperational(words.size() == 2 ? 1 : static_cast<int>(value), send);
  } else if (verb == "drop-sdo" && (words.size() == 3 || words.size() == 4) &&
             (words[2] == "all" || words[2] == "off" || ParseNumber(words[2], 1000000, &value))) {
    unsigned long index = 0;
    if (words.size() == 4 && !ParseNumber(words[3], 0xFFFF, &index))
      return "error: drop-sdo NODE COUNT|all|off [INDEX]";
    node->DropSdoAnswers(words[2] == "all"   ? -1
                         : words[2] == "off" ? 0
                                             : static_cast<int>(value),
                         static_cast<std::uint16_t>(index));
  } else if (verb == "get" && words.size() == 4) {
    unsigned long index = 0, sub = 0;
    if (!ParseNumber(words[2], 0xFFFF, &index) || !ParseNumber(words[3], 0xFF, &sub))
      return "error: get NODE INDEX SUB";
    node->Refresh(now);
    auto entry = node->objects().Find(static_cast<std::uint16_t>(index), static_cast<std::uint8_t>(sub));
    if (!entry) return fmt::format("error: node {} has no object 0x{:04X}:{:02X}", id, index, sub);
    return fmt::format("value node={} 0x{:04X}:{:02X} = {} (0x{:X})", id, index, sub, entry->value, entry->value);
  } else {
    return "error: \"" + line + "\" is not a command (help lists them)";
  }
  return "ok " + line;
}

}  // namespace drive_sim
