#pragma once

// What the processor calls on its OSC server, which sits above it (remote/control/ defines
// these).
#include "ServicePtr.h"

#include <juce_core/juce_core.h>

class CorvaneJuceProcessor;
class OscServer;

// The processor's constructor: a server for it, not started.
ServicePtr<OscServer> makeOscServer (CorvaneJuceProcessor& processor);

// Message or host thread (state restore): starts the server with the saved settings. The
// server lives on the message thread, so from any other thread the start is handed to it.
void startOscServerFromState (OscServer& server, int receivePort, const juce::String& sendHost, int sendPort);
