// monitor_hls: the drive monitor node "monitor".
#include "hls_monitor.hpp"

int main(int argc, char** argv) { return RunMonitor<HlsMonitor>(argc, argv, "monitor_hls"); }
