#pragma once

// The two kinds of MIDI message that can be mapped or learned.
enum class MidiMsgType
{
    CC = 0,  // control change
    Note = 1 // note on and off
};
