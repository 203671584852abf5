#include "monitor/code_table.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// A code table is a few kilobytes; a path to anything much larger (a device, a log) is not one.
constexpr std::size_t kMaxFileSize = 1 << 20;

// The whole file in `text`, or the reason in `problem`. Read here rather than by yaml-cpp,
// which lets a read error (a directory) escape as std::ios_base::failure.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& problem) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    problem = "cannot open the file";
    return false;
  }
  char buffer[4096];
  std::size_t n = 0;
  while (text.size() <= kMaxFileSize && (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0) {
    problem = std::string("cannot read the file: ") + std::strerror(error);
    return false;
  }
  if (text.size() > kMaxFileSize) {
    problem = "the file is larger than " + std::to_string(kMaxFileSize >> 20) + " MiB";
    return false;
  }
  return true;
}

// Finds the first anchor (&name) or alias (*name) in the events of a document. The table
// takes neither: a few lines of nested aliases stand for an exponential number of nodes
// ("billion laughs"), so they are refused from the events, before any tree is built.
class AliasFinder : public YAML::EventHandler {
 public:
  std::string found;  // "an anchor at line L, column C", or empty

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Anchored(mark, anchor); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { Found("an alias", mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string&) override {
    Anchored(mark, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Anchored(mark, anchor);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Anchored(mark, anchor);
  }
  void OnMapEnd() override {}
  void OnAnchor(const YAML::Mark& mark, const std::string&) override { Found("an anchor", mark); }

 private:
  void Anchored(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) Found("an anchor", mark);
  }
  void Found(const char* what, const YAML::Mark& mark) {
    if (found.empty())
      found = std::string(what) + " at line " + std::to_string(mark.line + 1) + ", column " +
              std::to_string(mark.column + 1);
  }
};

// Digits of `base` only, at least one; the value in `out`. No sign, no spaces.
bool ParseUnsigned(const std::string& digits, int base, unsigned long long& out) {
  if (digits.empty()) return false;
  for (char c : digits) {
    const bool ok =
        base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c));
    if (!ok) return false;
  }
  errno = 0;
  out = std::strtoull(digits.c_str(), nullptr, base);
  return errno == 0;
}

std::string Where(const std::string& path, const char* section, std::size_t index, const YAML::Node& entry) {
  std::string where = path + ": " + section + " entry " + std::to_string(index + 1);
  const YAML::Mark mark = entry.Mark();
  if (mark.line >= 0) where += " (line " + std::to_string(mark.line + 1) + ")";
  return where;
}

// The scalar text of `key` in `entry`, or a reason in `problem`.
bool Text(const YAML::Node& entry, const char* key, std::string& out, std::string& problem) {
  const YAML::Node value = entry[key];
  if (!value.IsDefined() || value.IsNull()) {
    problem = std::string("\"") + key + "\" is missing";
    return false;
  }
  if (!value.IsScalar()) {
    problem = std::string("\"") + key + "\" is not a single value";
    return false;
  }
  out = value.Scalar();
  return true;
}

// Calls `add(entry, where)` for each map entry of `section`; reports what is not.
template <typename Add>
void ReadSection(const YAML::Node& root, const char* section, const std::string& path,
                 std::vector<std::string>& problems, Add add) {
  const YAML::Node list = root[section];
  if (!list.IsDefined() || list.IsNull()) return;
  if (!list.IsSequence()) {
    problems.push_back(path + ": section \"" + section + "\" is not a list of entries; skipped");
    return;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const YAML::Node entry = list[i];
    const std::string where = Where(path, section, i, entry);
    if (!entry.IsMap()) {
      problems.push_back(where + ": not a map of code and msg; skipped");
      continue;
    }
    std::string problem;
    if (!add(entry, problem)) problems.push_back(where + ": " + problem + "; skipped");
  }
}

}  // namespace

bool ParseHexCode(const std::string& text, std::uint16_t& key) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  unsigned long long value = 0;
  if (!ParseUnsigned(digits, 16, value)) return false;
  key = static_cast<std::uint16_t>(value & 0xFFFF);
  return true;
}

bool ParseDecimal32(const std::string& text, std::uint32_t& value) {
  unsigned long long parsed = 0;
  if (!ParseUnsigned(text, 10, parsed)) return false;
  value = static_cast<std::uint32_t>(parsed & 0xFFFFFFFFu);
  return true;
}

bool LoadCodeTables(const std::string& path, CodeTables& tables, std::vector<std::string>& problems) {
  std::string text, problem;
  if (!ReadWholeFile(path, text, problem)) {
    problems.push_back(path + ": " + problem);
    return false;
  }
  YAML::Node root;
  try {
    // Only the first document is read, as YAML::Load does.
    std::istringstream events(text);
    AliasFinder aliases;
    YAML::Parser(events).HandleNextDocument(aliases);
    if (!aliases.found.empty()) {
      problems.push_back(path + ": " + aliases.found + ": a code table takes no anchors or aliases");
      return false;
    }
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    problems.push_back(path + ": " + e.what());
    return false;
  }
  if (!root.IsDefined() || root.IsNull()) {
    problems.push_back(path + ": the file is empty");
    return false;
  }
  if (!root.IsMap()) {
    problems.push_back(path + ": the top level is not a map of err_code, status_code and oper_code");
    return false;
  }
  // Reading a node never throws from here on: every access checks the kind first.
  ReadSection(root, "err_code", path, problems, [&](const YAML::Node& entry, std::string& problem) {
    std::string code, number, msg;
    if (!Text(entry, "code", code, problem) || !Text(entry, "err_code", number, problem) ||
        !Text(entry, "msg", msg, problem))
      return false;
    std::uint16_t key;
    std::uint32_t value;
    if (!ParseHexCode(code, key)) return problem = "code \"" + code + "\" is not a hexadecimal number", false;
    if (!ParseDecimal32(number, value)) return problem = "err_code \"" + number + "\" is not a decimal number", false;
    tables.err_code_map[key] = ErrorInfo{value, msg};
    return true;
  });
  auto texts = [&](std::unordered_map<std::uint16_t, std::string>& map) {
    return [&map](const YAML::Node& entry, std::string& problem) {
      std::string code, msg;
      if (!Text(entry, "code", code, problem) || !Text(entry, "msg", msg, problem)) return false;
      std::uint16_t key;
      if (!ParseHexCode(code, key)) return problem = "code \"" + code + "\" is not a hexadecimal number", false;
      map[key] = msg;
      return true;
    };
  };
  ReadSection(root, "status_code", path, problems, texts(tables.status_code_map));
  ReadSection(root, "oper_code", path, problems, texts(tables.oper_code_map));
  return true;
}
