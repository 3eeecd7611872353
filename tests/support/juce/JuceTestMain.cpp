// main() for the JUCE layers' tests: the message manager must exist before any component.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>
static int logXError (Display*, XErrorEvent*) { return 0; } // BadAtom without a window manager is harmless
#endif

int main (int argc, char** argv)
{
   #if JUCE_LINUX
    XSetErrorHandler (logXError);
   #endif
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
