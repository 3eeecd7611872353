#pragma once

// What the mapper tells the MIDI dialog about itself.
enum class MidiStatus
{
    NoMappings = 0,
    Receiving = 1, // a message within the last two seconds
    Idle = 2,
    DeviceError = 3
};
