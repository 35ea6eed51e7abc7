#pragma once

#include <string>

// Reports the event "env_status" once: the machine's hypervisor, virtualisation and
// second-level-address-translation states and its base board's maker, with `source`, the name
// of the reporting program. Start-up runs it once per process on a thread of its own (a counted
// reporting::ReportThreads thread suits it: it never blocks for long, and throws nothing of its
// own). The base board is asked once per process; later reports reuse that answer.
void ReportEnvStatus(const std::string& source);
