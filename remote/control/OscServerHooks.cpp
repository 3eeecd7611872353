/*
 * Creates the OscServer for a processor and forwards its start settings through
 * startOnMessageThread, callable from any thread.
 */
#include "OscServerHooks.h"

#include "OscServer.h"

ServicePtr<OscServer> makeOscServer (CorvaneJuceProcessor& processor)
{
    return makeService<OscServer> (processor);
}

void startOscServerFromState (OscServer& server, int receivePort, const juce::String& sendHost, int sendPort)
{
    server.startOnMessageThread (receivePort, sendHost, sendPort);
}
