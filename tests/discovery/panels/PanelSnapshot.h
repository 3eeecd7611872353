#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Renders a component off-screen (children included) at scale (the gallery uses 2, as on a
// high-density screen) and saves it as <name>.png in $TROSIL_UI_GALLERY_DIR when that is set
// (docs/ui-gallery is made that way); otherwise the picture is only rendered. Returns it.
inline juce::Image snapshotToGallery (juce::Component& c, const juce::String& name, float scale = 1.0f)
{
    const juce::Image image = c.createComponentSnapshot (c.getLocalBounds(), true, scale);
    const auto dir = juce::SystemStats::getEnvironmentVariable ("TROSIL_UI_GALLERY_DIR", {});
    if (dir.isNotEmpty())
    {
        const juce::File file = juce::File (dir).getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            EXPECT_TRUE (out.openedOk()) << file.getFullPathName();
            juce::PNGImageFormat().writeImageToStream (image, out);
        }
        EXPECT_GT (file.getSize(), 1000) << file.getFullPathName();
    }
    return image;
}

// What the editor is to its panels here: a window-coloured parent with the look-and-feel.
struct GalleryWindow : juce::Component
{
    explicit GalleryWindow (juce::LookAndFeel& lf) { setLookAndFeel (&lf); }
    ~GalleryWindow() override { setLookAndFeel (nullptr); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff080a0f));
        // Something under the veil, as the mixer would be.
        g.setColour (juce::Colour (0xff161c29));
        for (int x = 12; x + 90 < getWidth(); x += 100)
            g.fillRoundedRectangle ((float) x, 60.0f, 90.0f, (float) getHeight() - 80.0f, 8.0f);
    }
};
