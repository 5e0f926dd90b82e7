// The guard's two steps on the channel.
#pragma once

class TSimpleIPCServer;
class TSimpleIPCClient;

// Starts the server.
void InitServer(TSimpleIPCServer* server);
// Whether a server of the client's ID runs now.
bool IsServerRunning(TSimpleIPCClient* client);
