#pragma once

// The drum machine's pattern table: twelve styles of four or five variations. Constant data.

// One variation. Each lane is 16 characters, one per 16th step; '1'..'9' is a hit of velocity
// digit / 9, anything else a rest.
struct DrumPattern
{
    const char* name;   // UTF-8
    float swing;        // lengthens even 16ths and shortens odd ones by this fraction
    int crashBarPeriod; // the crash lane plays on bars that are a multiple of this; 0 = never
    const char* lanes[7]; // in DrumInstrument order
};

struct DrumStyle
{
    const char* name; // UTF-8
    const DrumPattern* patterns;
    int numVariations;
};

constexpr int numDrumStyles = 12;
extern const DrumStyle drumStyleTable[numDrumStyles];
