/*
 * Checks what a host reads from a new processor: its name, MIDI in and out without being a MIDI
 * effect, and one named bus each way.
 */
#include <gtest/gtest.h>
#include "CorvaneJuceProcessor.h"

TEST (ProcessorIdentity, NameMidiAndBuses)
{
    CorvaneJuceProcessor p;
    EXPECT_EQ (p.getName(), juce::String ("Trosil"));
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (p.getBus (false, 0)->getName(), juce::String ("Output"));
}
