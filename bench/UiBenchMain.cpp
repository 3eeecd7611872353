// The main of every interface benchmark: the framework's GUI side up, then the benchmarks.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>

// Without a window manager X answers some of JUCE's property requests with BadAtom, and
// Xlib's default handler would end the program.
static int ignoreXError (Display*, XErrorEvent*) { return 0; }
#endif

int main (int argc, char** argv)
{
   #if JUCE_LINUX
    XSetErrorHandler (ignoreXError);
   #endif
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
