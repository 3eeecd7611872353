// The audio step.

#include "NJClient.h"

#include <cstring>

void NJClient::RenderBlock (const float* const* inputs, int inputCount, float* const* outputs, int outputCount,
                            int frames, int sampleRate, bool monitorOnly, bool playing, bool seek,
                            double sessionPosition)
{
    (void) inputs;
    (void) inputCount;
    (void) monitorOnly;
    (void) playing;
    (void) seek;
    (void) sessionPosition;
    BeginAudioBlock (sampleRate);
    if (outputs == nullptr || frames <= 0)
        return;
    for (int c = 0; c < outputCount; ++c)
        if (outputs[c] != nullptr)
            std::memset (outputs[c], 0, (size_t) frames * sizeof (float));
}

void NJClient::SetIntervalPosition (int position)
{
    m_audio_interval_pos = position;
    m_pub_interval_pos = position;
}
