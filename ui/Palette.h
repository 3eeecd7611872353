#pragma once

#include <juce_graphics/juce_graphics.h>

// The colours that recur across the interface.
namespace Palette
{
inline const juce::Colour window { 0xff080a0f };      // window background, rings around slider thumbs
inline const juce::Colour input { 0xff0d111a };       // text editors, combo boxes, vote editor
inline const juce::Colour panel { 0xff11151f };       // popup menus, dialog panels, master strip
inline const juce::Colour surface { 0xff161c29 };     // buttons, strips, tabs
inline const juce::Colour raised { 0xff1e2638 };      // highlighted rows, hovered tabs
inline const juce::Colour border { 0xff232b3c };      // outlines and separators
inline const juce::Colour text { 0xffeef2f8 };        // main text
inline const juce::Colour textBright { 0xfff8fafc };  // titles and emphasised text
inline const juce::Colour textDim { 0xff94a3b8 };     // secondary text, field labels, arrows
inline const juce::Colour textFaint { 0xff64748b };   // faint marks and credit text
inline const juce::Colour onAccent { 0xff0b0d12 };    // text on amber or green buttons
inline const juce::Colour amber { 0xfff59e0b };       // accent: focus, warnings, metronome
inline const juce::Colour green { 0xff10b981 };       // accent: switched-on states, master, preview
inline const juce::Colour greenLight { 0xff6ee7b7 };  // light green text
inline const juce::Colour sky { 0xff38bdf8 };         // accent: remote players
inline const juce::Colour red { 0xfff43f5e };         // refusals, mutes, meter top
inline const juce::Colour redLight { 0xfffda4af };    // light red text
inline const juce::Colour meterTrack { 0xff080b12 };  // meter, slider and scrollbar tracks
inline const juce::Colour scrollThumb { 0xff334155 }; // scrollbar thumb (0xff475569 under the mouse)
inline const juce::Colour list { 0xff0b0e16 };        // list boxes, info strip
inline const juce::Colour dim { 0xc804060a };         // veil behind full-window prompts
} // namespace Palette
