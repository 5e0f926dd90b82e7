/*
 * Forwards to the channel's classes; an exception from StartServer reaches the caller.
 */
#include "source/uniqueinstance/simpleipcwrapper.h"

#include "channel/simpleipc.h"

void InitServer(TSimpleIPCServer* server) { server->StartServer(); }

bool IsServerRunning(TSimpleIPCClient* client) { return client->ServerRunning(); }
