// The pipe transport in one include: service state, connection, writes and reads.
// Order for one message: ConnectToService; WriteAll (the header and each part of a log record, or
// the whole request); FlushConnection; for a request, ReadExact of the reply prefix and then of its
// body; last CloseConnection, also after a failed ConnectToService.
#pragma once

#include "transport/CCancellation.h"
#include "transport/PipeConnection.h"
#include "transport/PipeRead.h"
#include "transport/PipeWrite.h"
#include "transport/ServiceNames.h"
#include "transport/ServiceState.h"
