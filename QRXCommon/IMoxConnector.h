// Where the process's outgoing and accepted stream connections come from
// when they do not come from the network: a test or a fuzz target installs
// one (CMoxSocket::SetConnector) to play the far side of a dialogue over a
// socket pair, so that no listener, connect or accept is needed.
//
// While one is installed, every connect of a CMoxSocket or of the HTTP
// client, and every accept of a CMoxSocket, takes its descriptor from it
// instead: no name is resolved, no proxy is asked, no socket option is set.
// Installed by nobody in the product.
#pragma once

class IMoxConnector {
public:
    virtual ~IMoxConnector() = default;
    // A connected stream descriptor (close-on-exec) standing for a
    // connection to host:port (host as the caller gave it, UTF-8), or -1
    // with errno set.
    virtual int Connect(const char* host, unsigned short port) = 0;
    // A connected stream descriptor standing for a connection accepted on
    // a socket that listens, or -1 with errno set.
    virtual int Accept() = 0;
};
