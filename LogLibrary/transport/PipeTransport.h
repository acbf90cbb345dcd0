// The pipe transport in one include: service state, connection, writes and reads.
// Order for one message: ConnectToService; WriteInOne for a log record (its wire bytes in one piece), WriteAll for a request;
// FlushConnection; for a request, ReadExact of the reply prefix and then of its body. The
// connection closes when its owner goes. Every call reports a TransportStatus.
#pragma once

#include "transport/CCancellation.h"
#include "transport/PipeConnection.h"
#include "transport/PipeRead.h"
#include "transport/PipeWrite.h"
#include "transport/TransportLimits.h"
#include "transport/ServiceState.h"
#include "transport/TransportStatus.h"
