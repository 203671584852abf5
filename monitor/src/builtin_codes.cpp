#include "monitor/builtin_codes.hpp"

const char* HlsStatusText(std::uint16_t status) {
  switch (status) {
    case 0x0031: return "ready";
    case 0x0033: return "disable";
    case 0x0037: return "enable";
    case 0x0050: return "power_on";
    case 0x0088: return "motor error";
    default: return "unkown";
  }
}

CodeText HlsError(std::uint16_t code) {
  switch (code) {
    case 1:
    case 2: return {"encoder error", 100200013};
    case 3: return {"position feedback error", 100200008};
    case 4: return {"velocity feedback error", 100200009};
    case 5: return {"current feedback error", 100200007};
    case 6: return {"overload", 100200001};
    case 7: return {"undervoltage", 100200004};
    case 8: return {"overvoltage", 100200003};
    case 9: return {"overcurrent", 100200006};
    case 10: return {"instantaneous over_discharge", kUnknownErrorNumber};
    case 11: return {"over_discharge", kUnknownErrorNumber};
    case 12: return {"param error", kUnknownErrorNumber};
    case 13: return {"input define error", kUnknownErrorNumber};
    case 14: return {"communication break error", kUnknownErrorNumber};
    case 15: return {"over temperature", 100200012};
    default: return {"unkown", kUnknownErrorNumber};
  }
}

ZlFault ZlFactoryError(std::uint16_t code) {
  switch (code) {
    case 0x0001: return {"ErrorCode: %d, driver is overvoltage", false, 100200003};
    case 0x0002: return {"ErrorCode: %d, driver is undervoltage", false, 100200004};
    case 0x0004: return {"ErrorCode: %d, motor %d is overcurrent", true, 100200006};
    case 0x0008: return {"ErrorCode: %d, motor %d is overload", true, 100200001};
    case 0x0010: return {"ErrorCode: %d, motor %d has a current feedback error", true, 100200007};
    case 0x0020: return {"ErrorCode: %d, motor %d has an encoder feedback error", true, 100200008};
    case 0x0040: return {"ErrorCode: %d, motor %d has a velocity feedback error", true, 100200009};
    case 0x0080: return {"ErrorCode: %d, motor %d has a reference voltage error", true, 100200010};
    case 0x0100: return {"ErrorCode: %d, driver EEPROM read-write error", false, 100200005};
    case 0x0200: return {"ErrorCode: %d, motor %d is hall sensor error", true, 100200011};
    case 0x0400: return {"ErrorCode: %d, motor %d is over temperature", true, 100200012};
    case 0x0800: return {"ErrorCode: %d, motor %d has an encoder error", true, 100200013};
    default: return {"Unknown error", false, kUnknownErrorNumber};
  }
}
