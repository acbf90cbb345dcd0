// The stand-in as a real Windows service registered under the log service's name, so that the
// library's check of the pipe server's process meets the service control manager's own answer.
//
//   TessaraLogStandIn --service install [--output FILE] [--instances N]
//   TessaraLogStandIn --service start | stop | remove
//   TessaraLogStandIn --service run ...   (what the manager starts; not for use by hand)
//
// --service may stand anywhere on the line; every other option is the verb's. install registers
// this program (demand start) with the options given; the service then appends each record as one
// JSON line to FILE. start waits until the service runs and prints its process id; stop waits
// until it has stopped; remove stops it if needed and deletes the registration (and succeeds when
// there is none). Exit codes: 0 done, 1 bad arguments, 2 a manager call failed (the cause is
// printed), 3 the service did not reach the state in time, 4 start or stop with nothing installed.
//
// Threads: the calling thread; run mode adds the dispatcher's and the stand-in's threads.
#pragma once

#include <string>

namespace tslog::standin {

// True when the command line asks for a service command (one of its options is --service).
bool IsServiceCommand(int argc, wchar_t** argv);
// argv as from CommandLineToArgvW; the verb follows --service.
int RunServiceCommand(int argc, wchar_t** argv);

// True when the log service is registered in the service manager (installed), with its state in
// words ("stopped", "running as process 1234"); false when it is not, or the manager cannot be asked.
bool DescribeRegisteredService(std::string& state);

} // namespace tslog::standin
