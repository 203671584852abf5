// monitor_zhongling: the drive monitor node "monitor".
#include "zhongling_monitor.hpp"

int main(int argc, char** argv) { return RunMonitor<ZhonglingMonitor>(argc, argv, "monitor_zhongling"); }
