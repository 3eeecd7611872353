// The audio step: interval clock, boundaries, the mix of local and remote channels, master
// gain and metronome. Audio thread only: no lock, no allocation, no file access; the only
// system call is the monotonic clock read of the buffer-delay measurement.

#include "NJClient.h"

#include "I_NJDecoder.h"
#include "IntervalPlayback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr int kRateFallback = 48000;
// Bytes a decoder is fed at a time while mixing, and around a crossfade.
constexpr int kFeedBytes = 256;
constexpr int kCrossfadeFeedBytes = 1024;
// A bound on what one channel decodes in one block (1 MB of input): far above any real
// stream's needs, it keeps a stream that never yields samples from stalling the callback.
constexpr int kMaxFeedsPerBlock = 4096;
// Decoded frames beyond its block up to which a channel is decoded ahead of need.
constexpr int kAheadLeadFrames = 2048;

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline float clampUnit (float v)
{
    return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

inline int effectiveRate (int rate)
{
    return rate > 0 ? rate : kRateFallback;
}

// The resample phase is a fraction of a source frame. Positions are counted exactly, in
// units of 1 / output rate, so that how the host cuts its blocks never moves a sample.
inline int64_t phaseUnits (double phase, int outputRate)
{
    const int64_t units = std::llround (phase * (double) outputRate);
    return std::clamp<int64_t> (units, 0, outputRate - 1);
}

// Source frames that M output frames move over, from the given phase.
inline int sourceFramesFor (double phase, int sourceRate, int outputRate, int M)
{
    return (int) ((phaseUnits (phase, outputRate) + (int64_t) sourceRate * M) / outputRate);
}

// The phase after M output frames.
inline double advancePhase (double phase, int sourceRate, int outputRate, int M)
{
    return (double) ((phaseUnits (phase, outputRate) + (int64_t) sourceRate * M) % outputRate) / (double) outputRate;
}

// Decoded frames a channel keeps beyond its block, up to 4096 (the longest usual FLAC
// frame), different from channel to channel both over 4096 and over 1024 frames (a Vorbis
// packet), so that their decoding falls into different blocks.
inline int decodeLeadFrames (int slot, int channel)
{
    const unsigned h = ((unsigned) (slot * 32 + channel) * 2654435761u) >> 27; // 0 to 31
    return (int) ((h * 1056u) % 4096u);
}

bool isUsable (const IntervalPlayback* p)
{
    return p != nullptr && p->m_decoder != nullptr && (p->m_file != nullptr || p->m_buffer != nullptr);
}

// The outputs a channel writes to: 'count' (1 or 2) channels from 'first'.
struct OutputChoice
{
    int first = 0;
    int count = 1;
};

OutputChoice chooseOutput (int index, int outputCount)
{
    OutputChoice o;
    o.count = (outputCount < 2 || (index & NJClient::kOutputMono) != 0) ? 1 : 2;
    o.first = index & 0x3FF;
    if (o.first + o.count > outputCount)
        o.first = outputCount - o.count;
    if (o.first < 0)
        o.first = 0;
    return o;
}

inline float* outputAt (float* const* outputs, int outputCount, int index, int offset)
{
    if (outputs == nullptr || index < 0 || index >= outputCount || outputs[index] == nullptr)
        return nullptr;
    return outputs[index] + offset;
}

// Left and right gains of the pan law: the side away from the pan is turned down.
inline void panGains (float volume, float pan, float& left, float& right)
{
    left = volume;
    right = volume;
    if (pan > 0.0f)
        left = volume * (1.0f - pan);
    else if (pan < 0.0f)
        right = volume * (pan + 1.0f);
}

#if defined(__SSE2__)
// Four lanes of clampUnit, not-a-number kept as it is (maxps and minps return their second
// operand when one is not a number).
inline __m128 clampUnit4 (__m128 v)
{
    return _mm_min_ps (_mm_set1_ps (1.0f), _mm_max_ps (_mm_set1_ps (-1.0f), v));
}

inline __m128 abs4 (__m128 v)
{
    return _mm_andnot_ps (_mm_set1_ps (-0.0f), v);
}
#endif

// Clamps interleaved stereo samples in place to -1..1 and raises the peaks to their largest
// magnitudes, left and right (samples that are not numbers leave the peaks as they are).
void clampStereo (float* samples, int frames, float& peakLeft, float& peakRight)
{
    int f = 0;
#if defined(__SSE2__)
    __m128 peaks = _mm_setr_ps (peakLeft, peakRight, peakLeft, peakRight);
    for (; f + 2 <= frames; f += 2)
    {
        const __m128 v = clampUnit4 (_mm_loadu_ps (samples + 2 * f));
        _mm_storeu_ps (samples + 2 * f, v);
        peaks = _mm_max_ps (abs4 (v), peaks);
    }
    float lanes[4];
    _mm_storeu_ps (lanes, peaks);
    peakLeft = std::max (lanes[0], lanes[2]);
    peakRight = std::max (lanes[1], lanes[3]);
#endif
    for (; f < frames; ++f)
    {
        samples[2 * f] = clampUnit (samples[2 * f]);
        samples[2 * f + 1] = clampUnit (samples[2 * f + 1]);
        peakLeft = std::max (peakLeft, std::fabs (samples[2 * f]));
        peakRight = std::max (peakRight, std::fabs (samples[2 * f + 1]));
    }
}

void clampMono (float* samples, int n, float& peak)
{
    int i = 0;
#if defined(__SSE2__)
    __m128 peaks = _mm_set1_ps (peak);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = clampUnit4 (_mm_loadu_ps (samples + i));
        _mm_storeu_ps (samples + i, v);
        peaks = _mm_max_ps (abs4 (v), peaks);
    }
    float lanes[4];
    _mm_storeu_ps (lanes, peaks);
    peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
#endif
    for (; i < n; ++i)
    {
        samples[i] = clampUnit (samples[i]);
        peak = std::max (peak, std::fabs (samples[i]));
    }
}

// out += clampUnit (source x gain) for both sides of a pair, frame by frame: stereo sources
// side by side, a mono one into both.
void addToPair (const float* source, bool stereo, float* outLeft, float* outRight, int n, float gainLeft,
                float gainRight)
{
    int j = 0;
#if defined(__SSE2__)
    const __m128 gl = _mm_set1_ps (gainLeft), gr = _mm_set1_ps (gainRight);
    for (; j + 4 <= n; j += 4)
    {
        __m128 l, r;
        if (stereo)
        {
            const __m128 a = _mm_loadu_ps (source + 2 * j), b = _mm_loadu_ps (source + 2 * j + 4);
            l = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0));
            r = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
        }
        else
            l = r = _mm_loadu_ps (source + j);
        _mm_storeu_ps (outLeft + j, _mm_add_ps (_mm_loadu_ps (outLeft + j), clampUnit4 (_mm_mul_ps (l, gl))));
        _mm_storeu_ps (outRight + j, _mm_add_ps (_mm_loadu_ps (outRight + j), clampUnit4 (_mm_mul_ps (r, gr))));
    }
#endif
    for (; j < n; ++j)
    {
        const float l = stereo ? source[2 * j] : source[j];
        const float r = stereo ? source[2 * j + 1] : source[j];
        outLeft[j] += clampUnit (l * gainLeft);
        outRight[j] += clampUnit (r * gainRight);
    }
}

// Adds M frames of an interleaved source to one output (K = 1) or a pair (K = 2), resampled
// linearly when the rates differ. Each contribution is limited to -1..1; the sum is not.
// With K = 1 a stereo source puts both its sides into the one output.
void mixIntoOutput (const float* source, int sourceRate, int sourceChannels, float* outLeft, float* outRight,
                    int outputRate, int K, int M, float volume, float pan, double& phase, int available)
{
    if (M <= 0)
        return;
    sourceRate = effectiveRate (sourceRate);
    outputRate = effectiveRate (outputRate);
    const int64_t start = phaseUnits (phase, outputRate);
    if (sourceRate != outputRate)
        phase = advancePhase (phase, sourceRate, outputRate, M);
    if (source == nullptr || available <= 0)
        return;
    pan = std::clamp (pan, -1.0f, 1.0f);
    volume = std::clamp (volume, 0.0f, 4.0f);
    float gainLeft = volume;
    float gainRight = volume;
    if (K == 2)
        panGains (volume, pan, gainLeft, gainRight);
    if (K != 2)
        outRight = nullptr;
    const bool stereo = sourceChannels == 2;

    auto emit = [&] (int j, float l, float r) {
        if (K == 2)
        {
            if (outLeft != nullptr)
                outLeft[j] += clampUnit (l * gainLeft);
            if (outRight != nullptr)
                outRight[j] += clampUnit (r * gainRight);
        }
        else if (outLeft != nullptr)
        {
            outLeft[j] += clampUnit (l * gainLeft);
            if (stereo)
                outLeft[j] += clampUnit (r * gainRight);
        }
    };

    if (sourceRate == outputRate)
    {
        const int n = std::min (M, available);
        if (K == 2 && outLeft != nullptr && outRight != nullptr && (stereo || sourceChannels == 1))
        {
            addToPair (source, stereo, outLeft, outRight, n, gainLeft, gainRight);
            return;
        }
        if (stereo)
            for (int j = 0; j < n; ++j)
                emit (j, source[2 * j], source[2 * j + 1]);
        else
            for (int j = 0; j < n; ++j)
                emit (j, source[j], source[j]);
        return;
    }

    const int last = available - 1;
    for (int j = 0; j < M; ++j)
    {
        const int64_t t = start + (int64_t) sourceRate * j; // in 1 / outputRate
        const int base = (int) (t / outputRate);
        const int i0 = std::min (base, last);
        const int i1 = std::min (base + 1, last);
        const float frac = (float) (t % outputRate) / (float) outputRate;
        if (stereo)
        {
            const float l = source[2 * i0] + (source[2 * i1] - source[2 * i0]) * frac;
            const float r = source[2 * i0 + 1] + (source[2 * i1 + 1] - source[2 * i0 + 1]) * frac;
            emit (j, l, r);
        }
        else
        {
            const float v = source[i0] + (source[i1] - source[i0]) * frac;
            emit (j, v, v);
        }
    }
}
} // namespace

void NJClient::RenderBlock (const float* const* inputs, int inputCount, float* const* outputs, int outputCount,
                            int frames, int sampleRate, bool monitorOnly, bool playing, bool seek,
                            double sessionPosition)
{
    BeginAudioBlock (sampleRate);
    if (inputs == nullptr)
        inputCount = 0;
    if (outputs == nullptr)
        outputCount = 0;
    inputCount = std::max (0, inputCount);
    outputCount = std::max (0, outputCount);
    if (frames <= 0)
        return;
    for (int c = 0; c < outputCount; ++c)
        if (outputs[c] != nullptr)
            std::memset (outputs[c], 0, (size_t) frames * sizeof (float));
    const int rate = effectiveRate (sampleRate);

    int activePeers = 0;
    if (! monitorOnly)
        for (const PeerMirror& peer : m_peer_mirrors)
            if (peer.active)
                ++activePeers;

    // Before the tempo is known, after a failure, or asked to: only the local monitoring.
    // Blocks are mixed in pieces the scratch buffer and the block rings can hold.
    if (! m_audio_have_config || monitorOnly || (m_max_local_channels == 0 && activePeers == 0))
    {
        for (int offset = 0; offset < frames; offset += MAX_BLOCK_SAMPLES)
            MixBlock (inputs, inputCount, outputs, outputCount, std::min (MAX_BLOCK_SAMPLES, frames - offset), rate,
                      offset, true, playing, seek, sessionPosition);
        m_pub_interval_length = m_audio_interval_length;
        m_pub_interval_pos = m_audio_interval_pos;
        return;
    }

    if (sampleRate > 0)
    {
        int64_t samples = m_elapsed_samples + frames;
        if (samples >= sampleRate)
        {
            m_elapsed_ms = m_elapsed_ms + 1000 * (samples / sampleRate);
            samples %= sampleRate;
        }
        m_elapsed_samples = samples;
    }

    int offset = 0;
    int remaining = frames;
    while (remaining > 0)
    {
        if (m_audio_interval_pos < 0 || m_audio_interval_pos >= m_audio_interval_length)
        {
            // The tempo only ever changes here, at a boundary. The length also follows a new
            // sample rate, so that intervals keep the room's length in time.
            if (m_audio_tempo_pending || m_audio_clock_rate != rate)
            {
                if (m_audio_tempo_pending)
                {
                    m_audio_tempo_pending = false;
                    m_applied_bpm = m_audio_pending_bpm;
                    m_applied_bpi = m_audio_pending_bpi;
                }
                const int bpm = std::max (1, (int) m_applied_bpm);
                const int bpi = std::max (1, (int) m_applied_bpi);
                // BPI beats of 60 / BPM seconds, in whole samples (counted exactly: in floating
                // point a whole number of samples can come out one short).
                const int64_t length = (int64_t) bpi * 60 * rate / bpm;
                m_audio_interval_length = (int) std::clamp<int64_t> (length, 1, 1 << 30);
                m_audio_beat_length = std::max (1, m_audio_interval_length / bpi);
                m_audio_clock_rate = rate;
            }
            OnIntervalBoundary();
            m_audio_interval_pos = 0;
        }
        const int chunk = std::min ({ remaining, m_audio_interval_length - m_audio_interval_pos, MAX_BLOCK_SAMPLES });
        MixBlock (inputs, inputCount, outputs, outputCount, chunk, rate, offset, false, playing, seek,
                  sessionPosition);
        m_audio_interval_pos += chunk;
        offset += chunk;
        remaining -= chunk;
        if (sessionPosition > -1.0)
        {
            seek = false;
            sessionPosition += (double) chunk / (double) rate;
        }
    }
    m_pub_interval_length = m_audio_interval_length;
    m_pub_interval_pos = m_audio_interval_pos;
}

int NJClient::NextIntervalStart (int frames) const
{
    if (frames <= 0)
        return -1;
    // What RenderBlock will see once it has taken the latest hand-over.
    const uint64_t word = m_handover.load (std::memory_order_acquire);
    if ((word & 0x8000) == 0)
        return -1; // no tempo: monitoring only, the clock stands
    if (m_max_local_channels == 0)
    {
        bool anyPeer = false;
        for (const PeerMirror& peer : m_peer_mirrors)
            anyPeer = anyPeer || peer.active;
        if (! anyPeer)
            return -1;
    }
    const bool reset = ((word >> 48) & 0xFF) != ((m_audio_handover >> 48) & 0xFF);
    const int position = reset ? -1 : m_audio_interval_pos;
    const int length = m_audio_interval_length;
    if (position < 0 || position >= length)
        return 0;
    if ((int64_t) position + frames > length)
        return length - position;
    return -1;
}

void NJClient::SetIntervalPosition (int position)
{
    // Beyond the end it is the end: the next block starts an interval.
    if (position > m_audio_interval_length)
        position = m_audio_interval_length;
    if (position < 0)
        position = -1;
    m_audio_interval_pos = position;
    m_pub_interval_pos = position;
}

void NJClient::OnIntervalBoundary()
{
    m_interval_count = m_interval_count + 1;
    m_audio_samples_to_beat = 0.0;

    LocalIntervalBoundary();

    for (int s = 0; s < kPeerSlots; ++s)
    {
        PeerMirror& peer = m_peer_mirrors[s];
        if (! peer.active)
            continue;
        const unsigned int heard = peer.subscribeMask & peer.presenceMask;
        for (int c = 0; c < kUserChannels; ++c)
        {
            PeerChannelMirror& ch = peer.channels[c];
            if ((ch.flags & (kFlagVoice | kFlagSession)) != 0)
                continue; // these play outside the interval clock
            ch.dump = 0;
            m_tail.frames = 0;
            if (IntervalPlayback* old = ch.current; old != nullptr && old->m_decoder != nullptr)
                old->CopyTail (m_tail);
            if ((heard & (1u << c)) != 0)
            {
                if (ch.next != nullptr && ch.secondNext != nullptr)
                {
                    // Two wait, and the newer is ready (nothing is queued before its prebuffer
                    // is in): the older missed the boundary it was meant for. Played now, it
                    // would keep every later interval a whole interval late for good.
                    RetirePlayback (ch.next);
                    ch.next = ch.secondNext.load();
                    ch.secondNext = nullptr;
                }
                IntervalPlayback* old = ch.current;
                ch.current = ch.next.load();
                ch.next = ch.secondNext.load();
                ch.secondNext = nullptr;
                RetirePlaybackObject (old);
            }
            else
            {
                RetirePlayback (ch.current);
                RetirePlayback (ch.next);
                ch.next = ch.secondNext.load();
                ch.secondNext = nullptr;
            }
            IntervalPlayback* current = ch.current;
            CrossfadeWithTail (current);
            if (m_delay_state == 1 && m_delay_slot == s && current != nullptr)
            {
                m_delay_end_ms = monotonicMs();
                m_delay_state = 2;
            }
        }
    }
}

void NJClient::CrossfadeWithTail (IntervalPlayback* playback)
{
    const int frames = m_tail.frames;
    if (playback == nullptr || playback->m_decoder == nullptr || frames <= 0)
        return;
    I_NJDecoder& decoder = *playback->m_decoder;
    for (int feeds = 0; feeds < kMaxFeedsPerBlock; ++feeds)
    {
        const int before = decoder.SamplesReady();
        if (before >= frames * std::max (1, decoder.ChannelCount()))
            break;
        if (playback->Feed (kCrossfadeFeedBytes) && decoder.SamplesReady() == before)
            break;
    }
    const int channels = std::max (1, decoder.ChannelCount());
    if (channels != m_tail.channels || decoder.SamplesReady() < frames * channels)
        return;
    float* samples = decoder.SamplePointer();
    for (int j = 1; j <= frames; ++j)
    {
        const float x = (float) j / (float) frames;
        for (int k = 0; k < channels; ++k)
        {
            float& s = samples[(j - 1) * channels + k];
            s = x * s + (1.0f - x) * m_tail.samples[(j - 1) * channels + k];
        }
    }
}

void NJClient::SwitchToNextPlayback (PeerChannelMirror& ch)
{
    IntervalPlayback* old = ch.current;
    m_tail.frames = 0;
    if (old != nullptr)
        old->CopyTail (m_tail);
    ch.current = ch.next.load();
    ch.next = ch.secondNext.load();
    ch.secondNext = nullptr;
    RetirePlaybackObject (old);
    CrossfadeWithTail (ch.current);
}

void NJClient::MixBlock (const float* const* inputs, int inputCount, float* const* outputs, int outputCount,
                         int frames, int sampleRate, int offset, bool monitoring, bool playing, bool seek,
                         double sessionPosition)
{
    const int F = frames;
    const int R = effectiveRate (sampleRate);
    const float u = (float) std::pow (1.0 / 64.0, (double) F / (double) R);
    const int soloFlags = m_solo_flags;
    bool scratchClear = false;

    // Local channels: monitoring, and capture for upload.
    const int maxLocal = m_max_local_channels;
    for (int i = 0; i < kLocalChannels; ++i)
    {
        LocalChannelMirror& mirror = m_local_mirrors[i];
        if (! mirror.active)
            continue;
        if (! monitoring && i >= maxLocal && (mirror.flags & kFlagVoice) == 0)
            continue;

        const int source = mirror.source;
        const int k = source & 0x3FF;
        const bool stereoSource = (source & kSourceStereo) != 0;
        const float* left = k < inputCount && inputs[k] != nullptr ? inputs[k] + offset : nullptr;
        const float* right = nullptr;
        if (left != nullptr && stereoSource)
            right = k + 1 < inputCount && inputs[k + 1] != nullptr ? inputs[k + 1] + offset : left;
        if (left == nullptr)
        {
            if (! scratchClear)
            {
                std::memset (m_scratch, 0, (size_t) F * sizeof (float));
                scratchClear = true;
            }
            left = m_scratch;
            right = stereoSource ? m_scratch : nullptr;
        }

        if (! monitoring)
            CaptureLocalChannel (mirror, left, right, F, R, playing, seek, sessionPosition);

        const bool audible = (soloFlags == 0 && ! mirror.mute) || mirror.solo;
        const float volume = mirror.volume;
        const OutputChoice out = chooseOutput (mirror.output, outputCount);
        float* out0 = outputAt (outputs, outputCount, out.first, offset);
        if (out.count == 1)
        {
            float peak = mirror.peakLeft * u;
            for (int j = 0; j < F; ++j)
            {
                const float v = right != nullptr ? (right[j] + left[j]) * 0.5f : left[j];
                peak = std::max (peak, std::fabs (v));
                if (audible && out0 != nullptr)
                    out0[j] += v * volume;
            }
            mirror.peakLeft = peak;
            mirror.peakRight = peak;
        }
        else
        {
            float* out1 = outputAt (outputs, outputCount, out.first + 1, offset);
            float gainLeft, gainRight;
            panGains (volume, mirror.pan, gainLeft, gainRight);
            const float* r = right != nullptr ? right : left;
            float peakLeft = mirror.peakLeft * u;
            float peakRight = mirror.peakRight * u;
            for (int j = 0; j < F; ++j)
            {
                peakLeft = std::max (peakLeft, std::fabs (left[j]));
                peakRight = std::max (peakRight, std::fabs (r[j]));
            }
            if (audible)
            {
                if (out0 != nullptr)
                    for (int j = 0; j < F; ++j)
                        out0[j] += left[j] * gainLeft;
                if (out1 != nullptr)
                    for (int j = 0; j < F; ++j)
                        out1[j] += r[j] * gainRight;
            }
            mirror.peakLeft = peakLeft;
            mirror.peakRight = peakRight;
        }
    }

    // Remote channels, slot by slot and channel by channel.
    if (! monitoring)
    {
        DecodeAhead (F, R);
        for (int s = 0; s < kPeerSlots; ++s)
        {
            PeerMirror& peer = m_peer_mirrors[s];
            if (! peer.active)
                continue;
            const unsigned int present = peer.presenceMask;
            const float userVolume = peer.userVolume;
            const float userPan = peer.userPan;
            const bool userMuted = peer.userMuted;
            for (int c = 0; c < kUserChannels; ++c)
            {
                PeerChannelMirror& ch = peer.channels[c];
                if ((present & (1u << c)) == 0 || ! ch.present)
                    continue;
                const float volume = ch.volume * userVolume;
                const float pan = std::clamp (ch.pan + userPan, -1.0f, 1.0f);
                const bool muted = soloFlags != 0 ? ! ch.soloed : (ch.muted || userMuted);
                MixRemoteChannel (s, c, muted, volume, pan, outputs, ch.output, F, R, outputCount, offset, u);
            }
        }
        // The main pair would go to the master ring here while a master recording is open;
        // nothing opens one.
    }

    // Master gain on the main pair.
    {
        const float gain = m_master_mute ? 0.0f : (float) m_master_volume;
        float* out0 = outputAt (outputs, outputCount, 0, offset);
        if (outputCount < 2)
        {
            double peak = m_master_peak_left * u;
            if (out0 != nullptr)
                for (int j = 0; j < F; ++j)
                {
                    out0[j] *= gain;
                    peak = std::max (peak, (double) std::fabs (out0[j]));
                }
            m_master_peak_left = peak;
            m_master_peak_right = peak;
        }
        else
        {
            float* out1 = outputAt (outputs, outputCount, 1, offset);
            float gainLeft, gainRight;
            panGains (gain, m_master_pan, gainLeft, gainRight);
            double peakLeft = m_master_peak_left * u;
            double peakRight = m_master_peak_right * u;
            if (out0 != nullptr)
                for (int j = 0; j < F; ++j)
                {
                    out0[j] *= gainLeft;
                    peakLeft = std::max (peakLeft, (double) std::fabs (out0[j]));
                }
            if (out1 != nullptr)
                for (int j = 0; j < F; ++j)
                {
                    out1[j] *= gainRight;
                    peakRight = std::max (peakRight, (double) std::fabs (out1[j]));
                }
            m_master_peak_left = peakLeft;
            m_master_peak_right = peakRight;
        }
    }

    // After the master gain: the master volume does not change the click.
    if (! monitoring)
        MixMetronome (outputs, outputCount, F, R, offset);
}

// A channel needs a decoding step (a Vorbis packet, a FLAC frame: a thousand frames or so) now
// and then. Left to itself it decodes when it runs dry, and channels that run dry in the same
// block all decode in it: at small host blocks, several packets in a block of a millisecond.
// Here channels are decoded ahead of need, the one with the least decoded first, until the
// piece has decoded about what the room plays in it: no block does much more than its share,
// and every channel keeps a lead.
void NJClient::DecodeAhead (int frames, int sampleRate)
{
    const int F = frames;
    const int R = effectiveRate (sampleRate);
    int count = 0;
    int64_t plays = 0;
    for (int s = 0; s < kPeerSlots; ++s)
    {
        PeerMirror& peer = m_peer_mirrors[s];
        if (! peer.active)
            continue;
        const unsigned int present = peer.presenceMask;
        for (int c = 0; c < kUserChannels; ++c)
        {
            PeerChannelMirror& ch = peer.channels[c];
            if ((present & (1u << c)) == 0 || ! ch.present)
                continue;
            // Voice pieces and skips at a playback's start are the mix's own business.
            if ((ch.flags & (kFlagVoice | kFlagSession)) != 0 || ch.dump > 0)
                continue;
            IntervalPlayback* P = ch.current;
            if (! isUsable (P) || P->m_decoder->ChannelCount() <= 0 || P->m_decoder->SampleRate() <= 0)
                continue;
            const int sourceRate = effectiveRate (P->m_decoder->SampleRate());
            const int needed = sourceRate == R ? F : sourceFramesFor (P->m_resample_phase, sourceRate, R, F) + 1;
            m_ahead[count++] = { P, needed, false };
            plays += needed;
        }
    }

    int64_t decoded = 0;
    while (decoded < plays)
    {
        AheadChannel* least = nullptr;
        int leastLead = kAheadLeadFrames;
        for (int i = 0; i < count; ++i)
        {
            AheadChannel& a = m_ahead[i];
            if (a.stopped)
                continue;
            I_NJDecoder& dec = *a.playback->m_decoder;
            const int lead = dec.SamplesReady() / std::max (1, dec.ChannelCount()) - a.needed;
            if (lead < leastLead)
            {
                least = &a;
                leastLead = lead;
            }
        }
        if (least == nullptr)
            break; // every channel holds its lead
        I_NJDecoder& dec = *least->playback->m_decoder;
        const int before = dec.SamplesReady();
        for (int feeds = 1; dec.SamplesReady() == before; ++feeds)
        {
            const bool nothingRead = least->playback->Feed (kFeedBytes);
            if (dec.SamplesReady() == before && (nothingRead || feeds >= kMaxFeedsPerBlock))
            {
                least->stopped = true; // its data has not arrived yet, or it has ended
                break;
            }
        }
        decoded += (dec.SamplesReady() - before) / std::max (1, dec.ChannelCount());
    }
}

void NJClient::MixRemoteChannel (int slot, int channel, bool muted, float volume, float pan, float* const* outputs,
                                 int outputIndex, int frames, int sampleRate, int outputCount, int offset, float decay)
{
    PeerChannelMirror& ch = m_peer_mirrors[slot].channels[channel];
    float peakLeft = ch.peakLeft * decay;
    float peakRight = ch.peakRight * decay;
    auto storePeaks = [&] {
        ch.peakLeft = peakLeft;
        ch.peakRight = peakRight;
    };

    const int flags = ch.flags;
    const bool voice = (flags & kFlagVoice) != 0;
    if ((flags & kFlagSession) != 0 && ! voice)
    {
        RetirePlayback (ch.current); // only ever stored, never heard live
        storePeaks();
        return;
    }

    const int R = effectiveRate (sampleRate);
    int F = frames;
    int O = offset;
    for (;;)
    {
        IntervalPlayback* P = ch.current;
        if (! isUsable (P))
        {
            if (voice && ch.next != nullptr)
            {
                SwitchToNextPlayback (ch);
                if (ch.current != nullptr && m_delay_state == 0)
                {
                    m_delay_slot = slot;
                    m_delay_start_ms = monotonicMs();
                    m_delay_state = 1;
                }
            }
            P = ch.current;
            if (! isUsable (P))
            {
                ch.position = ch.position - F;
                storePeaks();
                return;
            }
        }

        I_NJDecoder& dec = *P->m_decoder;
        auto skipDump = [&] {
            const int dump = ch.dump;
            if (dump <= 0)
                return;
            const int n = std::min (dump, dec.SamplesReady());
            if (n > 0)
                dec.SkipSamples (n);
            ch.dump = dump - n;
        };
        auto sourceFrames = [&] (int sourceRate) {
            return sourceRate == R ? F : sourceFramesFor (P->m_resample_phase, sourceRate, R, F);
        };

        skipDump();
        int channels = std::max (1, dec.ChannelCount());
        int sourceRate = effectiveRate (dec.SampleRate());
        int H = sourceFrames (sourceRate);

        // A voice piece that starts with more than 0.75 s (and this block) decoded skips the
        // excess once, so the channel does not lag behind. The decoding of what had arrived
        // happened on the run thread when the playback was opened.
        auto catchUp = [&] {
            if (! P->m_first_read || dec.SamplesReady() <= 0)
                return;
            P->m_first_read = false;
            const int dump = ch.dump;
            const int excess = (dec.SamplesReady() - dump) / channels - sourceRate * 3 / 4 - H;
            if (excess > 512)
            {
                const int newDump = dump + excess * channels;
                ch.dump = newDump;
                if (newDump > m_dump_peak[slot][channel])
                    m_dump_peak[slot][channel] = newDump;
            }
        };
        catchUp();
        skipDump();
        // Resampling interpolates towards the frame after the last one consumed: have it
        // decoded too, or every block would end on a held sample.
        //
        // Beyond that a voice channel builds up a lead of its own, one decoding step per block
        // at the most (the others are decoded ahead in DecodeAhead): a decoder works a packet
        // or a frame at a time, and channels that all ran dry in the same block would
        // otherwise all decode in it.
        const int lead = voice ? decodeLeadFrames (slot, channel) : 0;
        auto missing = [&] (int extra) {
            const int ready = dec.SamplesReady();
            return sourceRate == R ? ready <= channels * (H + extra) : ready < channels * (H + 1 + extra);
        };
        bool aheadDone = false;
        for (int feeds = 0; feeds < kMaxFeedsPerBlock; ++feeds)
        {
            const bool needed = missing (0);
            if (! needed && (aheadDone || ! missing (lead)))
                break;
            const int before = dec.SamplesReady();
            const bool ended = P->Feed (kFeedBytes) && dec.SamplesReady() == before;
            if (! needed && dec.SamplesReady() != before)
                aheadDone = true;
            if (std::max (1, dec.ChannelCount()) != channels || effectiveRate (dec.SampleRate()) != sourceRate)
            {
                // The stream's format became known just now.
                channels = std::max (1, dec.ChannelCount());
                sourceRate = effectiveRate (dec.SampleRate());
                H = sourceFrames (sourceRate);
            }
            catchUp();
            skipDump();
            if (ended)
                break;
        }

        const int ready = dec.SamplesReady();
        int M = F;
        if (voice && ready < channels * H)
        {
            if (ready <= 0)
                M = 0;
            else
            {
                H = ready / channels;
                const int64_t units = (int64_t) H * R - phaseUnits (P->m_resample_phase, R);
                M = (int) (units / sourceRate);
                M = std::clamp (M, 0, F);
            }
        }

        if (ready >= channels * H)
        {
            if (! muted && volume > 0.0000001f)
            {
                float* samples = dec.SamplePointer();
                const int n = channels * H;
                float pl = peakLeft / volume;
                float pr = peakRight / volume;
                if (channels == 1)
                    clampMono (samples, n, pl);
                else if (channels == 2)
                    clampStereo (samples, H, pl, pr);
                else
                    for (int i = 0; i < n; ++i)
                    {
                        samples[i] = clampUnit (samples[i]);
                        if ((i & 1) == 0)
                            pl = std::max (pl, std::fabs (samples[i]));
                        else
                            pr = std::max (pr, std::fabs (samples[i]));
                    }
                peakLeft = pl * volume;
                peakRight = pr * volume;

                const OutputChoice out = chooseOutput (outputIndex, outputCount);
                float* left = outputAt (outputs, outputCount, out.first, O);
                float* right = out.count == 2 ? outputAt (outputs, outputCount, out.first + 1, O) : left;
                float v = volume;
                if (out.count == 1 && channels >= 2)
                    v *= 0.5f; // both sides into the one output
                const int available = std::min (ready / channels, H + 1);
                mixIntoOutput (samples, sourceRate, channels, left, right, R, out.count, M, v, pan, P->m_resample_phase,
                               available);
            }
            else if (sourceRate != R)
                P->m_resample_phase = advancePhase (P->m_resample_phase, sourceRate, R, M);
            if (H > 0)
                dec.SkipSamples (channels * H);
        }
        else if (ready > 0)
        {
            // Underrun: silent for this block; what little was there is dropped.
            dec.SkipSamples (ready);
        }

        if (! voice || M >= F || ch.next == nullptr)
            break;
        // A voice channel plays its pieces back to back, as they arrive.
        ch.position = -10000.0;
        SwitchToNextPlayback (ch);
        O += M;
        F -= M;
    }
    storePeaks();
}

void NJClient::MixMetronome (float* const* outputs, int outputCount, int frames, int sampleRate, int offset)
{
    const float metroVolume = m_metro_volume;
    const float g = m_metro_mute ? 0.0f : metroVolume;
    int J = m_metro_output;
    if (J < 0)
        J = m_metro_fallback_output;
    const int first = J & 0xFF;
    float* left = outputAt (outputs, outputCount, first, offset);
    float* right = (J & kOutputMono) == 0 ? outputAt (outputs, outputCount, first + 1, offset) : nullptr;
    float gainLeft = g;
    float gainRight = g;
    if (left != nullptr && right != nullptr)
    {
        const float pan = m_metro_pan;
        if (pan > 0.0f)
            gainLeft = g * (1.0f - pan);
        else if (pan < 0.0f)
            gainRight = g * (pan + 1.0f);
    }

    const int R = effectiveRate (sampleRate);
    const int clickLength = R / 100;
    const double w = 6000.0 / (double) R;
    const int start = m_audio_interval_pos;
    const bool sounding = metroVolume > 0.0001f;
    for (int j = 0; j < frames; ++j)
    {
        if (m_audio_samples_to_beat <= 0.0)
        {
            m_click_counter = 1;
            m_click_accent = start + j < m_audio_beat_length;
            m_audio_samples_to_beat += m_audio_beat_length;
        }
        m_audio_samples_to_beat -= 1.0;
        if (m_click_counter > 0)
        {
            if (sounding)
            {
                const double value = m_click_accent ? std::sin (w * m_click_counter)
                                                    : 0.25 * std::sin (2.0 * w * m_click_counter);
                if (left != nullptr)
                    left[j] += (float) value * gainLeft;
                if (right != nullptr)
                    right[j] += (float) value * gainRight;
            }
            if (++m_click_counter >= clickLength)
                m_click_counter = 0;
        }
    }
}
