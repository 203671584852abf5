// driver_monitor: the drive monitor node "monitor".
#include "driver_monitor.hpp"

int main(int argc, char** argv) { return RunMonitor<DriverMonitor>(argc, argv, "driver_monitor"); }
