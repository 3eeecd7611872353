#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Renders a component off-screen at scale and writes it as a PNG to ui-gallery/<name>.png
// below the working directory (the build's test folder). Returns the image.
inline juce::Image snapshotToGallery (juce::Component& c, const juce::String& name, float scale = 1.0f)
{
    const juce::Image image = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile ("ui-gallery");
    folder.createDirectory();
    const juce::File file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}
