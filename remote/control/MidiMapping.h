#pragma once

#include "MidiMsgType.h"

#include <juce_core/juce_core.h>

// One mapping: a control change or a note, on one channel, drives one host parameter.
struct MidiMapping
{
    juce::String paramId;
    int number = 0;  // controller or note number, 0..127
    int channel = 1; // 1..16
    MidiMsgType type = MidiMsgType::CC;

    bool operator== (const MidiMapping& other) const
    {
        return paramId == other.paramId && number == other.number && channel == other.channel && type == other.type;
    }
    bool operator!= (const MidiMapping& other) const { return ! operator== (other); }

    // 12 bits: number in bits 0-6, channel - 1 in bits 7-10, bit 11 for notes. Valid only for
    // a number of 0..127 and a channel of 1..16.
    static constexpr int keyCount = 4096;
    static constexpr int keyOf (int number, int channel, MidiMsgType type)
    {
        return number | ((channel - 1) << 7) | (type == MidiMsgType::Note ? 2048 : 0);
    }
    int key() const { return keyOf (number, channel, type); }

    static constexpr bool isValid (int number, int channel)
    {
        return number >= 0 && number <= 127 && channel >= 1 && channel <= 16;
    }
};

