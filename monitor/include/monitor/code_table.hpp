// The Kinco monitor's code tables: texts and error numbers for driver error codes, texts for
// status words and heartbeat states, read from a YAML file. No ROS and no CAN.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ErrorInfo {
  std::uint32_t err_code = 0;  // error number published
  std::string msg;             // text logged
};

struct CodeTables {
  std::unordered_map<std::uint16_t, ErrorInfo> err_code_map;
  std::unordered_map<std::uint16_t, std::string> status_code_map;
  std::unordered_map<std::uint16_t, std::string> oper_code_map;
};

// "1234", "0x1234" → 0x1234: unsigned hexadecimal, low 16 bits. False for anything else
// (empty, a sign, other characters, more than 64 bits).
bool ParseHexCode(const std::string& text, std::uint16_t& key);
// "100200001" → 100200001: unsigned decimal, low 32 bits. False for anything else.
bool ParseDecimal32(const std::string& text, std::uint32_t& value);

// Reads the sections "err_code", "status_code" and "oper_code" of `path` into `tables`.
// Every entry that cannot be used is skipped with one line in `problems` naming the file,
// the section, the entry and what is wrong; the others are kept. False (with the reason in
// `problems`) when the file cannot be opened, read or parsed at all, is over 1 MiB, uses YAML
// anchors or aliases, or its top level is not a map.
bool LoadCodeTables(const std::string& path, CodeTables& tables, std::vector<std::string>& problems);
