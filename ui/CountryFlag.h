#pragma once

#include <juce_graphics/juce_graphics.h>

// Small national flags drawn from shapes, legible down to 12 x 9 pixels: beside players' names
// in the mixer and on the world map. Codes are ISO 3166 two-letter codes in either case; an
// unknown code gets a grey tile with the code as text ("?" when empty).
void drawCountryFlag (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& code);

// A filled five-point star, its first point straight up.
void addStarToPath (juce::Graphics& g, float cx, float cy, float outerRadius, juce::Colour colour);

// Three equal stripes across the area, top to bottom / left to right. The last one is half a
// pixel longer so no gap shows at the far edge.
void drawHorizontalTricolour (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour a, juce::Colour b, juce::Colour c);
void drawVerticalTricolour (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour a, juce::Colour b, juce::Colour c);
