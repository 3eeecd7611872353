#pragma once

#include <string>
#include <vector>

class NJClient;

// The lines of the chat's "/rcm" readout after its heading: the engine's overflow counters,
// every peer channel whose channel information was published or applied (with " <-- GAP"
// where the two counts differ) and the peers of those channels. One line for a missing
// engine. Call it under the processor's client lock; the caller adds the lines to the chat
// after releasing it.
std::vector<std::string> counterReadoutLines (const NJClient* engine);
