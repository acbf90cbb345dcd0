// The stand-in as a real Windows service registered under the log service's name, so that the
// library's check of the pipe server's process meets the service control manager's own answer.
//
//   TessaraLogStandIn --service install [--output FILE] [--instances N]
//   TessaraLogStandIn --service start | stop | remove
//   TessaraLogStandIn --service run ...   (what the manager starts; not for use by hand)
//
// install registers this program (demand start) with the options given; the service then appends
// each record as one JSON line to FILE. start waits until the service runs and prints its process
// id; stop waits until it has stopped; remove stops it if needed and deletes the registration
// (and succeeds when there is none). Exit codes: 0 done, 1 bad arguments, 2 a manager call failed
// (its error is printed), 3 the service did not reach the state in time.
//
// Threads: the calling thread; run mode adds the dispatcher's and the stand-in's threads.
#pragma once

namespace tslog::standin {

// True when the command line asks for a service command (its first option is --service).
bool IsServiceCommand(int argc, wchar_t** argv);
// argv as from CommandLineToArgvW: argv[1] is --service, argv[2] the verb.
int RunServiceCommand(int argc, wchar_t** argv);

} // namespace tslog::standin
