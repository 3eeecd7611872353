// Codec throughput as a multiple of real time at 48 kHz, each wrapper beside a bare libvorbis
// or libFLAC loop doing the same work on the same signal ("ratio" = wrapper speed / bare
// speed; the FLAC loops are the leanest honest ones: vectorised conversion, multiplication
// by the reciprocal, libFLAC fed in one piece), and the time one 256-byte decoder feed
// takes, as the audio thread would see it. The wrapper and the bare loop alternate.
#include <benchmark/benchmark.h>

#include "BenchFailures.h"
#include "FlacDecoder.h"
#include "FlacEncoder.h"
#include "VorbisDecoder.h"
#include "VorbisEncoder.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <emmintrin.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Encodes and decodes a synthetic five-second signal through the codec classes and through direct
// library loops, and reports the results as benchmark counters. The signal and the encoded streams
// are built on first use and kept in function statics without locking, so the code relies on
// running in one thread. The decode benchmarks read what encodeWrapper produced, so a change to an
// encoder class also changes the decoders' input. BM_Encode and BM_Decode hand both loops to
// PairTimes, whose sums reportRatio turns into counters, while BM_DecodeFeed256 times the wrapper
// alone by the wall clock.
constexpr int kRate = 48000;
constexpr int kSeconds = 5;
constexpr int kBlock = 1024; // frames per EncodeSamples call
using Clock = std::chrono::steady_clock;

// The values double as benchmark arguments and as indices into kNames and the cache in encoded().
// A new codec also needs the count in codecArgs, that cache's size and the line printed by main to
// be extended.
enum Codec { VorbisStereo341, VorbisMono64, FlacStereo };
const char* const kNames[] = { "VorbisStereo341", "VorbisMono64", "FlacStereo" };
int channelsOf (int codec) { return codec == VorbisMono64 ? 1 : 2; }
// Integer division gives 256 + 85 = 341. FlacStereo gets 341 too, but the FLAC paths do not read
// it.
int kbpsOf (int codec) { return codec == VorbisMono64 ? 64 : 341; } // 256 + 256 / 3 for stereo

// Channel-major, like the engine's blocks: partials with vibrato plus filtered noise.
const std::vector<float>& signal (int channels)
{
    // Indexed by the channel count itself, so slots 1 and 2 are used and slot 0 stays empty.
    static std::vector<float> cache[3];
    auto& s = cache[channels];
    if (s.empty())
    {
        const int frames = kRate * kSeconds;
        s.resize ((size_t) frames * channels);
        // The fixed seed gives each run the same signal. The generator carries on from one channel
        // to the next, so the channels get different noise.
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> noise (-1.f, 1.f);
        for (int c = 0; c < channels; ++c)
        {
            float low = 0.f;
            for (int i = 0; i < frames; ++i)
            {
                const double t = (double) i / kRate, f = 220.0 * (c + 1) * (1.0 + 0.01 * std::sin (2 * M_PI * 5 * t));
                // A one-pole low-pass: a weighted mean of values within -1 to 1 stays in that
                // range. The sum below therefore peaks under 0.3 + 0.15 + 0.2 + 0.02 = 0.67 and
                // never reaches the clamp of the FLAC conversion.
                low = 0.97f * low + 0.03f * noise (rng);
                s[(size_t) c * frames + i] = (float) (0.3 * std::sin (2 * M_PI * f * t) + 0.15 * std::sin (2 * M_PI * 2.01 * f * t)
                                                      + 0.2 * low + 0.02 * noise (rng));
            }
        }
    }
    return s;
}

// ---------------------------------------------------------------- encoders

size_t encodeWrapper (int codec, std::vector<unsigned char>& out)
{
    const int channels = channelsOf (codec), frames = kRate * kSeconds;
    const float* in = signal (channels).data();
    std::unique_ptr<I_NJEncoder> e;
    if (codec == FlacStereo)
        e = std::make_unique<FlacEncoder> (kRate, channels);
    else
        e = std::make_unique<VorbisEncoder> (kRate, channels, kbpsOf (codec), 1);
    out.clear();
    // Empties the encoder in pieces of at most 9216 bytes. Size and pointer are asked for again
    // for each piece, and the bytes are copied out before Consume gives them up.
    auto take = [&] {
        while (e->BytesReady() > 0)
        {
            const int n = std::min (e->BytesReady(), 9216);
            const auto* p = static_cast<const unsigned char*> (e->ReadPointer());
            out.insert (out.end(), p, p + n);
            e->Consume (n);
        }
        e->Compact();
    };
    // 240000 frames make 234 full blocks and a last one of 384.
    for (int start = 0; start < frames; start += kBlock)
    {
        // The signal is channel-major, so neighbouring samples are 1 apart and the same frame of
        // the next channel is the whole signal length away, whatever the block size.
        e->EncodeSamples (in + start, std::min (kBlock, frames - start), 1, frames);
        take();
    }
    // A last call without samples, then one more take, so that bytes the encoder releases only at
    // the end are in the output and its size.
    e->EncodeSamples (nullptr, 0, 1, 0);
    take();
    return out.size();
}

size_t encodeBareVorbis (int codec, std::vector<unsigned char>& out)
{
    const int channels = channelsOf (codec), frames = kRate * kSeconds;
    const float* in = signal (channels).data();
    const VorbisEncodeSettings settings = vorbisEncodeSettingsFor (channels, kbpsOf (codec));
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_stream_state os;
    ogg_page og;
    ogg_packet op, h1, h2, h3;
    vorbis_info_init (&vi);
    vorbis_encode_init_vbr (&vi, channels, kRate, settings.quality);
    vorbis_comment_init (&vc);
    vorbis_analysis_init (&vd, &vi);
    vorbis_block_init (&vd, &vb);
    ogg_stream_init (&os, 1);
    out.clear();
    // An ogg_page only points into the stream state's memory, so header and body are copied before
    // the next libogg call can overwrite them.
    auto page = [&] {
        out.insert (out.end(), og.header, og.header + og.header_len);
        out.insert (out.end(), og.body, og.body + og.body_len);
    };
    // The three header packets must come before all audio. They are flushed rather than paged out
    // because Ogg Vorbis wants the first audio packet to start on a fresh page.
    vorbis_analysis_headerout (&vd, &vc, &h1, &h2, &h3);
    ogg_stream_packetin (&os, &h1);
    ogg_stream_packetin (&os, &h2);
    ogg_stream_packetin (&os, &h3);
    while (ogg_stream_flush (&os, &og))
        page();
    // The loop has no end condition because libvorbis needs one pass beyond the data: at start =
    // 240640, n is -640, which is passed on as 0 to mark the end of the stream. That pass still
    // drains the last blocks before it breaks out.
    for (int start = 0;; start += kBlock)
    {
        const int n = std::min (kBlock, frames - start);
        if (n > 0)
        {
            float** buf = vorbis_analysis_buffer (&vd, n);
            for (int c = 0; c < channels; ++c)
                std::memcpy (buf[c], in + (size_t) c * frames + start, (size_t) n * sizeof (float));
        }
        vorbis_analysis_wrote (&vd, std::max (n, 0));
        while (vorbis_analysis_blockout (&vd, &vb) == 1)
        {
            // No packet is requested here, since the bitrate calls below deliver the finished
            // packets.
            vorbis_analysis (&vb, nullptr);
            vorbis_bitrate_addblock (&vb);
            while (vorbis_bitrate_flushpacket (&vd, &op))
            {
                ogg_stream_packetin (&os, &op);
                // No flush is needed after the loop: once the packet marked as the last has gone
                // in, pageout also hands over a partly filled page.
                while (ogg_stream_pageout (&os, &og))
                    page();
            }
        }
        if (n <= 0)
            break;
    }
    // The block refers to the dsp state and the dsp state to vi, so they are cleared in that
    // order, with vi last.
    ogg_stream_clear (&os);
    vorbis_block_clear (&vb);
    vorbis_dsp_clear (&vd);
    vorbis_comment_clear (&vc);
    vorbis_info_clear (&vi);
    return out.size();
}

// Appends to the vector that came in as client data, so that vector must outlive the encoder's
// finish call.
FLAC__StreamEncoderWriteStatus bareWrite (const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t, uint32_t, void* out)
{
    static_cast<std::vector<unsigned char>*> (out)->insert (static_cast<std::vector<unsigned char>*> (out)->end(), b, b + n);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// The leanest honest loop: each channel's samples clamped, scaled and rounded four at a time
// (round to nearest, as the wrapper), handed to libFLAC channel by channel.
void toFlacSamples (const float* in, FLAC__int32* out, int n)
{
    const __m128 lo = _mm_set1_ps (-1.f), hi = _mm_set1_ps (1.f), scale = _mm_set1_ps (32767.f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128 v = _mm_loadu_ps (in + i);
        v = _mm_and_ps (v, _mm_cmpord_ps (v, v)); // not-a-number is 0
        // The masking above has to come first: with a not-a-number in its first operand _mm_max_ps
        // returns the second, so such a sample would become -1 and end up as -32767.
        v = _mm_min_ps (_mm_max_ps (v, lo), hi);
        // The conversion follows the current rounding mode, by default to nearest with ties to
        // even: 0.5 * 32767 = 16383.5 becomes 16384. lrint in the tail loop follows the same mode.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_cvtps_epi32 (_mm_mul_ps (v, scale)));
    }
    // Takes the up to three samples left over. Blocks of 1024 and 384 are multiples of four, so
    // this runs only if the block or signal length changes.
    for (; i < n; ++i)
        out[i] = (FLAC__int32) std::lrint (std::clamp (in[i] == in[i] ? in[i] : 0.f, -1.f, 1.f) * 32767.f);
}

size_t encodeBareFlac (int codec, std::vector<unsigned char>& out)
{
    const int channels = channelsOf (codec), frames = kRate * kSeconds;
    const float* in = signal (channels).data();
    out.clear();
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (e, (uint32_t) channels);
    FLAC__stream_encoder_set_bits_per_sample (e, 16);
    FLAC__stream_encoder_set_sample_rate (e, kRate);
    FLAC__stream_encoder_set_compression_level (e, 5);
    // The same as kBlock, so each full process call supplies exactly one FLAC frame. Change the
    // two together.
    FLAC__stream_encoder_set_blocksize (e, 1024);
    // Without a seek callback libFLAC cannot go back to complete the stream header at the end, so
    // the output is purely appended.
    FLAC__stream_encoder_init_stream (e, bareWrite, nullptr, nullptr, nullptr, &out);
    std::vector<FLAC__int32> buf ((size_t) kBlock * channels);
    // One plane of kBlock samples per channel. With a single channel the second pointer would be
    // the end of the buffer and must not be used.
    FLAC__int32* planes[2] = { buf.data(), buf.data() + kBlock };
    for (int start = 0; start < frames; start += kBlock)
    {
        const int n = std::min (kBlock, frames - start);
        for (int c = 0; c < channels; ++c)
            toFlacSamples (in + (size_t) c * frames + start, planes[c], n);
        FLAC__stream_encoder_process (e, planes, (uint32_t) n);
    }
    // Finish encodes the samples still buffered, here the last 384 frames, and writes them through
    // bareWrite, so it must come before the size is read.
    FLAC__stream_encoder_finish (e);
    FLAC__stream_encoder_delete (e);
    return out.size();
}

double secondsOf (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

// Counts only time the calling thread spends on a processor. Preemption and sleep are left out,
// and so would be any work a codec handed to another thread.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Wrapper and bare loop timed by the thread's CPU time, in turn, the one and then the other
// going first. "ratio" compares the totals, "ratio_best" the fastest run of each.
struct PairTimes
{
    // The best times start far above any real run, so the first run replaces them.
    double wrapper = 0, bare = 0, bestWrapper = 1e30, bestBare = 1e30;
    long long runs = 0;

    template <typename W, typename B>
    void run (W&& wrapperRun, B&& bareRun)
    {
        auto timed = [] (auto&& f) {
            const double t0 = threadCpuSeconds();
            f();
            return threadCpuSeconds() - t0;
        };
        double w, b;
        // Runs 0, 2, 4 start with the wrapper and the odd ones with the bare loop, so the effect
        // of going second, such as warm caches, falls on both. After an odd number of runs the
        // wrapper has gone first once more.
        if ((runs++ & 1) == 0)
        {
            w = timed (wrapperRun);
            b = timed (bareRun);
        }
        else
        {
            b = timed (bareRun);
            w = timed (wrapperRun);
        }
        wrapper += w;
        bare += b;
        bestWrapper = std::min (bestWrapper, w);
        bestBare = std::min (bestBare, b);
        last = w;
    }
    // The wrapper's time in the latest run, which callers pass to SetIterationTime. The
    // framework's own time column thus shows the wrapper alone.
    double last = 0;
};

void reportRatio (benchmark::State& state, const PairTimes& t)
{
    const double iterations = (double) state.iterations();
    state.counters["x_realtime"] = kSeconds * iterations / t.wrapper;
    state.counters["bare_x_realtime"] = kSeconds * iterations / t.bare;
    state.counters["ratio"] = t.bare / t.wrapper;
    state.counters["ratio_best"] = t.bestBare / t.bestWrapper;
}

void BM_Encode (benchmark::State& state)
{
    const int codec = (int) state.range (0);
    std::vector<unsigned char> out;
    // Far more than the 960000 bytes of the raw 16-bit stereo signal, and clear() keeps the
    // capacity, so neither loop is charged for growing the vector.
    out.reserve (8 << 20);
    // Builds the signal before any timing; otherwise the wrapper, which goes first, would pay for
    // it.
    signal (channelsOf (codec));
    PairTimes t;
    for (auto _ : state)
    {
        t.run ([&] { benchmark::DoNotOptimize (encodeWrapper (codec, out)); },
               [&] { benchmark::DoNotOptimize (codec == FlacStereo ? encodeBareFlac (codec, out) : encodeBareVorbis (codec, out)); });
        state.SetIterationTime (t.last);
    }
    reportRatio (state, t);
    // Holds the stream written last: the bare loop's after an odd number of runs, the wrapper's
    // after an even one. 400000 bytes would give 400000 * 8 / 1000 / 5 = 640.
    state.counters["kbit_per_s"] = (double) out.size() * 8 / 1000 / kSeconds;
}

// ---------------------------------------------------------------- decoders

const std::vector<unsigned char>& encoded (int codec)
{
    static std::vector<unsigned char> cache[3];
    if (cache[codec].empty())
        encodeWrapper (codec, cache[codec]);
    return cache[codec];
}

// Output space for the bare decoders. Each decoded block is written from index 0 over the previous
// one, so it has to hold one block of all channels, not the whole stream.
std::vector<float>& scratch()
{
    static std::vector<float> s (1 << 20);
    return s;
}

// The engine's way: 256-byte pieces, the samples taken after each (left where the decoder
// wrote them, as the bare loops leave theirs), and an empty feed at the end as the engine
// gives when its buffer has run dry.
size_t decodeWrapper (int codec, std::vector<double>* feedTimes = nullptr)
{
    const auto& in = encoded (codec);
    std::unique_ptr<I_NJDecoder> d;
    if (codec == FlacStereo)
        d = std::make_unique<FlacDecoder>();
    else
        d = std::make_unique<VorbisDecoder>();
    // Compared with frames times channels from the bare loops, so SamplesReady has to count single
    // values, not frames.
    size_t values = 0;
    auto take = [&] {
        const int ready = d->SamplesReady();
        benchmark::DoNotOptimize (d->SamplePointer());
        d->SkipSamples (ready);
        values += (size_t) ready;
    };
    for (size_t fed = 0; fed < in.size();)
    {
        const int n = (int) std::min<size_t> (256, in.size() - fed);
        // The clock is read only when the caller wants feed times. The measured span covers
        // getting the room, the copy and the commit, but not take().
        const auto t0 = feedTimes != nullptr ? Clock::now() : Clock::time_point();
        void* room = d->InputBuffer (n);
        // On null nothing is committed and fed stays put, so the same piece is offered again after
        // take() has removed the waiting samples.
        if (room != nullptr)
        {
            std::memcpy (room, in.data() + fed, (size_t) n);
            d->CommitInput (n);
            fed += (size_t) n;
        }
        if (feedTimes != nullptr)
            feedTimes->push_back (secondsOf (Clock::now() - t0));
        take();
    }
    if (d->InputBuffer (256) != nullptr)
        d->CommitInput (0);
    take();
    return values;
}

size_t decodeBareVorbis (int codec)
{
    const auto& in = encoded (codec);
    ogg_sync_state oy;
    ogg_stream_state os;
    ogg_page og;
    ogg_packet op;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_sync_init (&oy);
    vorbis_info_init (&vi);
    vorbis_comment_init (&vc);
    // These record which libvorbis and libogg states were set up, so that the cleanup touches no
    // uninitialised one.
    bool streamInit = false, synth = false;
    int headers = 0;
    float* sink = scratch().data();
    size_t values = 0;
    for (size_t fed = 0; fed < in.size();)
    {
        const size_t n = std::min<size_t> (4096, in.size() - fed);
        std::memcpy (ogg_sync_buffer (&oy, (long) n), in.data() + fed, n);
        ogg_sync_wrote (&oy, (long) n);
        fed += n;
        // Any result but 1 means no complete page is at hand yet, so the outer loop feeds more
        // bytes.
        while (ogg_sync_pageout (&oy, &og) == 1)
        {
            if (! streamInit)
            {
                // The serial number is known only from the first page, and libogg rejects pages
                // whose serial differs from the stream's.
                ogg_stream_init (&os, ogg_page_serialno (&og));
                streamInit = true;
            }
            ogg_stream_pagein (&os, &og);
            while (ogg_stream_packetout (&os, &op) == 1)
            {
                if (headers < 3)
                {
                    vorbis_synthesis_headerin (&vi, &vc, &op);
                    // Channel count and codebooks are complete only after the third header, so the
                    // synthesis state cannot be set up earlier. Header packets then skip the audio
                    // decoding below.
                    if (++headers == 3)
                    {
                        vorbis_synthesis_init (&vd, &vi);
                        vorbis_block_init (&vd, &vb);
                        synth = true;
                    }
                    continue;
                }
                if (vorbis_synthesis (&vb, &op) == 0)
                    vorbis_synthesis_blockin (&vd, &vb);
                float** pcm;
                int frames;
                // pcmout reports the same frames again until vorbis_synthesis_read consumes them,
                // so that call is what lets this loop end.
                while ((frames = vorbis_synthesis_pcmout (&vd, &pcm)) > 0)
                {
                    for (int i = 0; i < frames; ++i)
                        for (int c = 0; c < vi.channels; ++c)
                            sink[i * vi.channels + c] = pcm[c][i];
                    values += (size_t) frames * vi.channels;
                    vorbis_synthesis_read (&vd, frames);
                }
            }
        }
    }
    if (synth)
    {
        vorbis_block_clear (&vb);
        vorbis_dsp_clear (&vd);
    }
    if (streamInit)
        ogg_stream_clear (&os);
    vorbis_comment_clear (&vc);
    vorbis_info_clear (&vi);
    ogg_sync_clear (&oy);
    return values;
}

// The client data shared by the read and write callbacks: the first moves pos, the second adds to
// values. The vector is borrowed, and pos never passes its size.
struct BareFlacInput
{
    const std::vector<unsigned char>* data;
    size_t pos;
    size_t values;
};

FLAC__StreamDecoderReadStatus bareRead (const FLAC__StreamDecoder*, FLAC__byte b[], size_t* n, void* p)
{
    auto& in = *static_cast<BareFlacInput*> (p);
    // Hands out what is left, up to the size asked for. 20000 bytes requested 8192 at a time go
    // out as 8192, 8192 and 3616, and the next call gets 0 and the end of the stream.
    const size_t k = std::min (*n, in.data->size() - in.pos);
    std::memcpy (b, in.data->data() + in.pos, k);
    in.pos += k;
    *n = k;
    return k > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// The leanest honest conversion: a multiplication by the reciprocal, channel by channel into
// the interleaved output, which the compiler vectorises.
FLAC__StreamDecoderWriteStatus bareWriteFrame (const FLAC__StreamDecoder*, const FLAC__Frame* f, const FLAC__int32* const buf[], void* p)
{
    auto& in = *static_cast<BareFlacInput*> (p);
    const int ch = (int) f->header.channels, n = (int) f->header.blocksize;
    // For 16 bits this is 1 / 32767, the inverse of the scale in toFlacSamples, so -32767 comes
    // back as -1.
    const float scale = 1.0f / (float) ((1 << (f->header.bits_per_sample - 1)) - 1);
    float* __restrict sink = scratch().data();
    if (ch == 2)
    {
        const FLAC__int32* __restrict l = buf[0];
        const FLAC__int32* __restrict r = buf[1];
        for (int i = 0; i < n; ++i)
        {
            sink[2 * i] = (float) l[i] * scale;
            sink[2 * i + 1] = (float) r[i] * scale;
        }
    }
    else
    {
        const FLAC__int32* __restrict m = buf[0];
        for (int i = 0; i < n; ++i)
            sink[i] = (float) m[i] * scale;
    }
    in.values += (size_t) n * ch;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Does nothing, but libFLAC refuses to initialise a decoder without an error callback.
void bareError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

size_t decodeBareFlac (int codec)
{
    // Lives on the stack and is used by the callbacks, so the decoder has to be finished before
    // this function returns.
    BareFlacInput in { &encoded (codec), 0, 0 };
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream (d, bareRead, nullptr, nullptr, nullptr, nullptr, bareWriteFrame, nullptr, bareError, &in);
    FLAC__stream_decoder_process_until_end_of_stream (d);
    FLAC__stream_decoder_finish (d);
    FLAC__stream_decoder_delete (d);
    return in.values;
}

void BM_Decode (benchmark::State& state)
{
    const int codec = (int) state.range (0);
    // Encodes the stream before the loop, so that the first timed run does not include it.
    encoded (codec);
    PairTimes t;
    for (auto _ : state)
    {
        size_t wrapperValues = 0, bareValues = 0;
        t.run ([&] { wrapperValues = decodeWrapper (codec); },
               [&] { bareValues = codec == FlacStereo ? decodeBareFlac (codec) : decodeBareVorbis (codec); });
        state.SetIterationTime (t.last);
        // The zero check catches the case where both sides decode nothing, which would otherwise
        // count as agreement.
        if (wrapperValues != bareValues || wrapperValues == 0)
        {
            benchfailures::fail (state, "the wrapper and the bare loop decoded different amounts");
            return;
        }
    }
    reportRatio (state, t);
}

// Every 256-byte feed of a whole stream timed on its own: the worst one is what an audio
// block may have to absorb on top of its mixing.
void BM_DecodeFeed256 (benchmark::State& state)
{
    const int codec = (int) state.range (0);
    encoded (codec);
    std::vector<double> times;
    // Room for 65536 feeds, or 16 MiB of input, so adding a time does not reallocate in the middle
    // of a timed stream.
    times.reserve (1 << 16);
    std::vector<double> all;
    for (auto _ : state)
    {
        times.clear();
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize (decodeWrapper (codec, &times));
        state.SetIterationTime (secondsOf (Clock::now() - t0));
        all.insert (all.end(), times.begin(), times.end());
    }
    // The percentiles below are read by position, so the feeds of all iterations are sorted
    // together. With 10000 feeds they are elements 9900 and 9990; the integer division keeps the
    // index below the size as long as there is at least one feed.
    std::sort (all.begin(), all.end());
    double sum = 0;
    for (double t : all)
        sum += t;
    state.counters["feed_mean_us"] = sum / (double) all.size() * 1e6;
    state.counters["feed_p99_us"] = all[all.size() * 99 / 100] * 1e6;
    state.counters["feed_p999_us"] = all[all.size() * 999 / 1000] * 1e6;
    state.counters["feed_max_us"] = all.back() * 1e6;
}

void codecArgs (benchmark::internal::Benchmark* b)
{
    for (int c = 0; c < 3; ++c)
        b->Arg (c);
    // Manual time makes the framework use the values given to SetIterationTime, and the minimum of
    // one second is counted in them. A run of BM_Encode or BM_Decode therefore lasts longer than
    // that, as the bare loop's time is not included.
    b->ArgName ("codec")->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (1.0);
}
} // namespace

BENCHMARK (BM_Encode)->Apply (codecArgs);
BENCHMARK (BM_Decode)->Apply (codecArgs);
BENCHMARK (BM_DecodeFeed256)->Apply (codecArgs);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    // Result lines show only the codec's number, so the names are printed once up front.
    std::printf ("codec 0 = %s, 1 = %s, 2 = %s; %d s of audio at %d Hz per run\n", kNames[0], kNames[1], kNames[2], kSeconds, kRate);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return benchfailures::exitCode();
}
