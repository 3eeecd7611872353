// Synthesises the drum machine's 29 samples and writes them as stereo 44.1 kHz Ogg Vorbis files.
//
//   drum_sample_generator <output folder>
//
// Nothing is recorded or taken from elsewhere: every sound is built here from oscillators,
// damped modes, inharmonic partials, filtered noise and a small algorithmic room. All noise comes
// from fixed seeds and the Ogg streams have fixed serial numbers, so the same compiler and the
// same libvorbis give byte-identical files.
//
// Kit 0 ("drav_*") is a warm, damped acoustic kit in a small room; kit 1 ("gm_*") a brighter,
// punchier rock kit in a larger room; kit 2 ("tr909_*") an analogue-style drum computer. The
// acoustic kits have a soft and a hard file for most instruments: the soft one is about 8 dB
// quieter, darker and has less attack, as a lighter stroke sounds.

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Used for synthesis and handed to the encoder. The delay lengths in Room are plain sample counts,
// so another rate would change the room's echo times.
constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// Each draw moves the state on, so the order and number of draws are part of the sound: one more
// draw in an instrument changes all the noise after it in that file. Other files keep theirs,
// because main seeds a new generator for each job.
class Rng
{
public:
    // Neighbouring small seeds land far apart in the state space, and seed 0 starts from the added
    // constant, not from 0.
    explicit Rng (uint64_t seed) : state (seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}

    // The state itself only advances by a fixed odd step, so it passes through all 2^64 values
    // before it repeats; the shifts and multiplications scramble a copy.
    uint64_t next()
    {
        // splitmix64: good enough and identical everywhere
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53; the largest
    // result is 1 - 2^-53, so 1.0 never comes out.
    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); } // [0, 1)
    double bipolar() { return uniform() * 2.0 - 1.0; }
    double range (double lo, double hi) { return lo + (hi - lo) * uniform(); }

    double gauss()
    {
        const double u1 = std::max (uniform(), 1e-12);
        const double u2 = uniform();
        return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * kPi * u2);
    }

private:
    uint64_t state;
};

using Signal = std::vector<double>;

// Rounds to the nearest frame: 0.0007 s is 30.87 frames and gives 31. Several ramps divide by this
// result, so their times must not round to 0.
int framesFor (double seconds) { return (int) std::lround (seconds * kRate); }

// Both channels are made with the same length and start silent; size() relies on that and looks at
// the left one only. Instruments add their layers into it.
struct Stereo
{
    Signal l, r;
    explicit Stereo (int n) : l ((size_t) n, 0.0), r ((size_t) n, 0.0) {}
    int size() const { return (int) l.size(); }
};

// RBJ biquad, transposed direct form II.
class Biquad
{
public:
    static Biquad lowpass (double f, double q) { return make (f, q, 0); }
    static Biquad highpass (double f, double q) { return make (f, q, 1); }
    static Biquad bandpass (double f, double q) { return make (f, q, 2); }

    // z1 and z2 carry the history from sample to sample. z1 has to be updated first, because it
    // needs the z2 of the previous sample.
    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Leaves its history in the filter, so one object must not serve two channels. Callers copy an
    // unused filter for the right channel before they run the left one.
    void apply (Signal& s)
    {
        for (auto& x : s)
            x = process (x);
    }

private:
    static Biquad make (double f, double q, int kind)
    {
        // Caps the frequency at 19845 Hz. Above half the sample rate sin(w) turns negative, and
        // with it alpha, which would make the filter unstable.
        f = std::min (f, kRate * 0.45);
        const double w = 2.0 * kPi * f / kRate;
        const double cw = std::cos (w), alpha = std::sin (w) / (2.0 * q);
        double b[3], a[3];
        a[0] = 1.0 + alpha; a[1] = -2.0 * cw; a[2] = 1.0 - alpha;
        // Low-pass has gain 1 at 0 Hz, high-pass gain 1 at half the rate, and band-pass gain 1 at
        // its centre, so q changes the width of the band but not its peak.
        if (kind == 0)      { b[0] = (1.0 - cw) / 2.0; b[1] = 1.0 - cw; b[2] = (1.0 - cw) / 2.0; }
        else if (kind == 1) { b[0] = (1.0 + cw) / 2.0; b[1] = -(1.0 + cw); b[2] = (1.0 + cw) / 2.0; }
        else                { b[0] = alpha; b[1] = 0.0; b[2] = -alpha; }
        Biquad q2;
        // Dividing by a[0] here spares process that factor on every sample.
        q2.b0 = b[0] / a[0]; q2.b1 = b[1] / a[0]; q2.b2 = b[2] / a[0];
        q2.a1 = a[1] / a[0]; q2.a2 = a[2] / a[0];
        return q2;
    }

    // The defaults pass the input through unchanged until make fills in the coefficients.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
};

// Uses n draws, so changing a sample's length also changes every random value drawn after its
// first noise.
Signal whiteNoise (int n, Rng& rng)
{
    Signal s ((size_t) n);
    for (auto& x : s)
        x = rng.bipolar();
    return s;
}

// Takes signal and filter by value, so the caller's copies stay as they were. Nested calls run
// from the inside out: noise, then the inner filter, then the outer one.
Signal filtered (Signal s, Biquad f)
{
    f.apply (s);
    return s;
}

// x * exp(-t / tau), optionally with a short linear attack.
void shapeDecay (Signal& s, double tau, double attack = 0.0)
{
    // The factor for one sample: after tau seconds the level is 1/e, about 0.37. A tau of 0.001 s
    // gives roughly 0.978 per sample. tau must be above 0.
    const double k = std::exp (-1.0 / (tau * kRate));
    double env = 1.0;
    const int attackFrames = framesFor (attack);
    for (size_t i = 0; i < s.size(); ++i)
    {
        // Without an attack attackFrames is 0, the test never holds and nothing is divided by 0.
        // With one, the first sample is silent.
        const double a = (int) i < attackFrames ? (double) i / attackFrames : 1.0;
        s[i] *= env * a;
        env *= k;
    }
}

// Mixes over the shorter of the two lengths; dst never grows, and a longer src loses its end.
void addScaled (Signal& dst, const Signal& src, double gain)
{
    for (size_t i = 0; i < dst.size() && i < src.size(); ++i)
        dst[i] += src[i] * gain;
}

// A damped sinusoidal mode whose frequency falls from f * (1 + drop) to f with time constant dropTau.
void addMode (Signal& s, double f, double amp, double tau, double drop = 0.0, double dropTau = 0.01,
              double phase = 0.0)
{
    // The phase is summed step by step rather than computed from time, so the wave stays
    // continuous while its pitch falls. With f 50, drop 0.95 and dropTau 0.016 it starts at 97.5
    // Hz, is at about 67.5 Hz after 16 ms and settles at 50 Hz.
    const double k = std::exp (-1.0 / (tau * kRate));
    const double kd = std::exp (-1.0 / (dropTau * kRate));
    double env = amp, d = drop, ph = phase;
    for (auto& x : s)
    {
        x += env * std::sin (ph);
        ph += 2.0 * kPi * f * (1.0 + d) / kRate;
        env *= k;
        d *= kd;
        // Ends the work once the mode is inaudible: amplitude 1 with tau 0.024 gets there after
        // about 0.39 s. This also means amp must be positive, since a zero or negative one would
        // stop after the first sample.
        if (env < 1e-7)
            break;
    }
}

// Band-limited square wave (polyBLEP).
double polyBlep (double t, double dt)
{
    // t is the phase from 0 to 1 and dt the phase step per sample. The result is non-zero only
    // within one step of the wrap: -1 just after it, rising to 0 at dt, and up to +1 just before
    // it. Added to a square wave, it turns the jump into a rounded edge through 0.
    if (t < dt) { t /= dt; return t + t - t * t - 1.0; }
    if (t > 1.0 - dt) { t = (t - 1.0) / dt; return t * t + t + t + 1.0; }
    return 0.0;
}

// All the waves start at phase 0 and run at unrelated frequencies, so their sum has no common
// period in the audible range and sounds metallic.
Signal squareBank (int n, const std::vector<double>& freqs)
{
    Signal s ((size_t) n, 0.0);
    for (double f : freqs)
    {
        const double dt = f / kRate;
        double t = 0.0;
        for (auto& x : s)
        {
            double v = t < 0.5 ? 1.0 : -1.0;
            v += polyBlep (t, dt);
            // The falling edge lies half a period away, so the same correction is shifted by 0.5
            // and subtracted. At t = 0.5 the raw value -1 becomes 0.
            v -= polyBlep (std::fmod (t + 0.5, 1.0), dt);
            // Sharing by the number of waves keeps the level of the sum independent of how many
            // there are.
            x += v / (double) freqs.size();
            t += dt;
            // One subtraction is enough because dt stays far below 1: the highest frequency used,
            // 1304 Hz, gives about 0.03.
            if (t >= 1.0)
                t -= 1.0;
        }
    }
    return s;
}

// Inharmonic partials of a cymbal, heard by two microphones: each partial has its own level
// in each channel, which gives the natural width of a cymbal.
struct PartialSet
{
    // The calls of addPartials fill these fields by position from brace lists, so swapping two of
    // them would exchange their values without a compile error.
    int count;
    double fLo, fHi;      // band of the partials (log-uniform)
    double tauLo, tauHi;  // decay time constants at fLo and at fHi
    double tilt;          // level falls by (f / fLo)^-tilt
    double attack;        // seconds; higher partials bloom a little later
};

// Each partial draws its random values in a fixed order, then is added to both channels in one
// pass. The set is spread at random over the band, so a new seed gives a slightly different
// cymbal.
void addPartials (Stereo& out, const PartialSet& p, double gain, Rng& rng)
{
    const int n = out.size();
    for (int k = 0; k < p.count; ++k)
    {
        const double u = rng.uniform();
        // Equal steps of u are equal musical intervals: between 650 and 16000 Hz, u = 0.5 gives
        // about 3225 Hz, not the arithmetic middle of 8325. Otherwise most partials would crowd
        // into the top octave.
        const double f = p.fLo * std::pow (p.fHi / p.fLo, u);
        // The same u places the decay time between tauLo and tauHi, so high partials die sooner,
        // as the sets used here ask. The random factor keeps neighbours from fading in step.
        const double tau = (p.tauLo * std::pow (p.tauHi / p.tauLo, u)) * rng.range (0.6, 1.4);
        const double amp = gain * rng.range (0.3, 1.0) * std::pow (f / p.fLo, -p.tilt);
        const double gl = amp * rng.range (0.5, 1.0), gr = amp * rng.range (0.5, 1.0);
        // Attack runs from 0.3 to 1.3 times the set's value; for 0.012 s that is 3.6 to 15.6 ms.
        // The minimum of 1 avoids a division by 0.
        const int attackFrames = std::max (1, framesFor (p.attack * (0.3 + u)));
        const double k1 = std::exp (-1.0 / (tau * kRate));
        const double w = 2.0 * kPi * f / kRate;
        // recursive oscillator: exact rotation, cheap enough for hundreds of partials
        double c = std::cos (w), sn = std::sin (w);
        // A random start phase keeps the partials from lining up into one loud spike at the start.
        const double ph = rng.uniform() * 2.0 * kPi;
        double x = std::cos (ph), y = std::sin (ph), env = 1.0;
        for (int i = 0; i < n; ++i)
        {
            const double a = i < attackFrames ? (double) i / attackFrames : 1.0;
            const double v = y * env * a;
            out.l[(size_t) i] += v * gl;
            out.r[(size_t) i] += v * gr;
            // Turns the point (x, y) by the angle w. Both new values need the old x, hence nx; y
            // is the sine that is heard.
            const double nx = x * c - y * sn;
            y = x * sn + y * c;
            x = nx;
            env *= k1;
            if (env < 1e-6)
                break;
        }
    }
}

// Freeverb-style room: eight damped combs and four allpasses per channel.
class Room
{
public:
    // The right channel's delay lines are 23 samples longer than the left's, so the two tails
    // differ and the mono input comes back wide. The shortest left comb, 1116 samples, repeats
    // every 25.3 ms.
    Room (double size, double damp, double predelaySeconds)
    {
        static const int combTuning[8] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
        static const int allpassTuning[4] = { 556, 441, 341, 225 };
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 8; ++i)
                combs[ch][i].buffer.assign ((size_t) combTuning[i] + (size_t) ch * 23, 0.0);
            for (int i = 0; i < 4; ++i)
                allpasses[ch][i].buffer.assign ((size_t) allpassTuning[i] + (size_t) ch * 23, 0.0);
        }
        // Sets how much each comb feeds back: size 0.45 gives 0.826 and 0.72 gives about 0.90. It
        // has to stay below 1 or the tail grows; size 1 gives 0.98.
        feedback = size * 0.28 + 0.7;
        damping = damp * 0.4;
        predelay = framesFor (predelaySeconds);
    }

    // Adds the room's reflections of the dry signal, at the given level.
    void addTo (Stereo& s, double wet)
    {
        const int n = s.size();
        // Dry copies, because s is written while older samples are still read through the
        // predelay; without them the room would be fed its own output.
        Signal inL (s.l), inR (s.r);
        for (int i = 0; i < n; ++i)
        {
            const int j = i - predelay;
            // Both channels feed the room as one mono signal. The small factor makes up for eight
            // combs adding up their repeats. Until the predelay has passed the input is silence:
            // 0.008 s is 353 frames.
            const double in = j >= 0 ? (inL[(size_t) j] + inR[(size_t) j]) * 0.015 : 0.0;
            double outs[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                double acc = 0.0;
                // The combs run side by side on the same input and are summed; the allpasses then
                // run one after the other and thicken the separate echoes.
                for (auto& c : combs[ch])
                    acc += c.process (in, feedback, damping);
                for (auto& a : allpasses[ch])
                    acc = a.process (acc);
                outs[ch] = acc;
            }
            // The dry sound keeps its level and only reflections are added. The signal does not
            // get longer, so a tail that outlasts the sample is cut and relies on the fade in
            // finish.
            s.l[(size_t) i] += wet * 3.0 * outs[0];
            s.r[(size_t) i] += wet * 3.0 * outs[1];
        }
    }

private:
    struct Comb
    {
        Signal buffer;
        size_t index = 0;
        double store = 0.0;
        double process (double in, double fb, double damp)
        {
            const double out = buffer[index];
            // A one-pole low-pass in the feedback path: every trip round the buffer loses more
            // treble, as with soft walls. roomDamp 0.65 becomes damp 0.26, so 74 percent of the
            // new value passes.
            store = out * (1.0 - damp) + store * damp;
            buffer[index] = in + store * fb;
            if (++index >= buffer.size()) index = 0;
            return out;
        }
    };
    struct Allpass
    {
        Signal buffer;
        size_t index = 0;
        double process (double in)
        {
            // The slot is read before it is overwritten, so b is the value stored one full buffer
            // length ago.
            const double b = buffer[index];
            buffer[index] = in + b * 0.5;
            if (++index >= buffer.size()) index = 0;
            return b - in;
        }
    };

    // The delay lines start empty, and the instruments use each Room once as a temporary, so no
    // tail leaks from one sample into the next.
    Comb combs[2][8];
    Allpass allpasses[2][4];
    double feedback, damping;
    int predelay;
};

// Constant-power pan of a mono signal into a stereo one (pan -1 left .. 1 right).
void addPanned (Stereo& out, const Signal& mono, double pan, double gain = 1.0)
{
    // Maps pan to an angle from 0 to 90 degrees. The factor sqrt(2) gives the centre gain 1 on
    // both sides; full left gives 1.41 and 0.
    const double a = (pan + 1.0) * 0.25 * kPi;
    const double gl = std::cos (a) * std::sqrt (2.0) * gain, gr = std::sin (a) * std::sqrt (2.0) * gain;
    for (size_t i = 0; i < mono.size() && i < out.l.size(); ++i)
    {
        out.l[i] += mono[i] * gl;
        out.r[i] += mono[i] * gr;
    }
}

// Pans an already stereo signal by scaling its sides (keeps the width of the two "microphones").
void balance (Stereo& s, double pan)
{
    // For pan -0.35 the left side is scaled by about 1.23 and the right by 0.69. No signal crosses
    // between the sides.
    const double a = (pan + 1.0) * 0.25 * kPi;
    const double gl = std::cos (a) * std::sqrt (2.0), gr = std::sin (a) * std::sqrt (2.0);
    for (auto& x : s.l) x *= gl;
    for (auto& x : s.r) x *= gr;
}

// The last step of every instrument, and the order inside matters: filter and fade both change the
// level, so the peak is measured after them. As the result is scaled to peak, the gains inside an
// instrument count only relative to each other.
void finish (Stereo& s, double peak, double fadeSeconds, double highpassHz)
{
    Biquad hl = Biquad::highpass (highpassHz, 0.707), hr = hl;
    hl.apply (s.l);
    hr.apply (s.r);
    const int n = s.size();
    // A fade longer than the sample is cut to its length, so the index from the end stays valid.
    const int fade = std::min (n, framesFor (fadeSeconds));
    for (int i = 0; i < fade; ++i)
    {
        const double g = 0.5 - 0.5 * std::cos (kPi * (double) i / fade); // 0 at the very end
        s.l[(size_t) (n - 1 - i)] *= g;
        s.r[(size_t) (n - 1 - i)] *= g;
    }
    // The tiny start value keeps the division below defined for a silent signal.
    double m = 1e-12;
    for (int i = 0; i < n; ++i)
        m = std::max ({ m, std::abs (s.l[(size_t) i]), std::abs (s.r[(size_t) i]) });
    for (int i = 0; i < n; ++i)
    {
        // One factor for both channels, so the stereo balance survives.
        s.l[(size_t) i] *= peak / m;
        s.r[(size_t) i] *= peak / m;
    }
}

// ---------------------------------------------------------------------------------------------
// The two acoustic kits share their instruments; Character holds what makes them differ.

struct Character
{
    // The kits fill these fields by position. kickTau is in seconds, and kickDrive takes effect
    // only above 1.0.
    double kickHz, kickTau, kickClickHz, kickClick, kickDrive;
    // snareTau is not a time but a factor on the decay table in acousticSnare, while wireTau is in
    // seconds.
    double snareHz, snareTau, wireTau, wireLevel, wireBright;
    // Both are factors on frequencies and times written in the hat functions; the crash pair works
    // the same way.
    double hatBright, hatTau;
    double rideBellHz;
    double crashBright, crashTau;
    // The first two are passed to Room, roomWet is the level of the reflections and predelay is in
    // seconds. Each instrument scales the first and third to its own needs.
    double roomSize, roomDamp, roomWet, predelay;
};

// kickDrive 1.0 leaves out the kick's saturation and also the extra rim tone of the hard snare.
const Character warmKit {
    50.0, 0.20, 1300.0, 0.32, 1.0,
    172.0, 1.15, 0.11, 0.75, 6500.0,
    0.85, 1.0,
    610.0,
    0.85, 1.0,
    0.45, 0.65, 0.13, 0.008,
};

// kickDrive 1.8 turns on both the kick's saturation and the rim tone.
const Character rockKit {
    56.0, 0.15, 3400.0, 0.62, 1.8,
    196.0, 0.95, 0.15, 0.95, 10000.0,
    1.0, 1.2,
    740.0,
    1.0, 1.25,
    0.72, 0.35, 0.20, 0.013,
};

Stereo acousticKick (const Character& c, bool hard, Rng& rng)
{
    const int n = framesFor (0.9);
    Signal body ((size_t) n, 0.0);
    // A hard stroke bends the pitch further: the warm kit starts at 97.5 Hz when hard and 72.5 Hz
    // when soft, and both settle at 50 Hz.
    const double drop = hard ? 0.95 : 0.45;
    addMode (body, c.kickHz, 1.0, c.kickTau * (hard ? 1.0 : 0.85), drop, 0.016);
    // Starting phases 0.7 and 1.9 make these modes begin with a jump; the short ramp further down
    // hides it.
    addMode (body, c.kickHz * 1.6, 0.28, 0.055, drop * 0.8, 0.012, 0.7);
    addMode (body, c.kickHz * 2.35, 0.12, 0.028, drop * 0.5, 0.01, 1.9);
    addMode (body, 140.0, hard ? 0.16 : 0.08, 0.035); // shell

    Signal click = filtered (whiteNoise (n, rng),
                             Biquad::bandpass (c.kickClickHz * (hard ? 1.0 : 0.55), hard ? 1.1 : 0.8));
    shapeDecay (click, hard ? 0.0032 : 0.0045, 0.0003);
    // The band-pass leaves little of the noise's energy, which the factor 3.0 makes up for.
    addScaled (body, click, c.kickClick * (hard ? 1.0 : 0.3) * 3.0);

    for (size_t i = 0; i < body.size(); ++i) // first millisecond: a beater, not a click of the DAC
        body[i] *= std::min (1.0, (double) i / framesFor (0.0007));
    // Dividing by tanh(kickDrive) keeps an input of 1 at 1 while quieter parts rise: with drive
    // 1.8, 0.5 becomes about 0.76. That makes the body denser without a higher peak.
    if (c.kickDrive > 1.0)
        for (auto& x : body)
            x = std::tanh (x * c.kickDrive) / std::tanh (c.kickDrive);
    // Comes after the saturation, because tanh adds harmonics that a soft stroke should not show.
    Biquad lp = Biquad::lowpass (hard ? 7000.0 : 2600.0, 0.707);
    lp.apply (body);

    Stereo s (n);
    addPanned (s, body, 0.0);
    Room (c.roomSize * 0.8, c.roomDamp, c.predelay).addTo (s, c.roomWet * 0.45);
    // Peaks 0.89 and 0.36 put the soft file about 7.9 dB below the hard one.
    finish (s, hard ? 0.89 : 0.36, 0.08, 28.0);
    return s;
}

Stereo acousticSnare (const Character& c, bool hard, Rng& rng)
{
    const int n = framesFor (0.8);
    // The modes are not whole multiples of the first, so they don't fuse into a clear note. In the
    // warm kit they reach from 172 to 602 Hz, and the higher ones are quieter and shorter.
    static const double ratios[8] = { 1.0, 1.59, 2.14, 2.30, 2.65, 2.92, 3.16, 3.50 };
    static const double amps[8] = { 1.0, 0.62, 0.45, 0.36, 0.30, 0.22, 0.18, 0.12 };
    static const double taus[8] = { 0.13, 0.075, 0.06, 0.05, 0.042, 0.036, 0.03, 0.026 };
    Signal head ((size_t) n, 0.0);
    for (int m = 0; m < 8; ++m)
        addMode (head, c.snareHz * ratios[m], amps[m], taus[m] * c.snareTau, hard ? 0.13 : 0.05, 0.008,
                 0.9 * m);

    // A soft stroke darkens the wires: in the warm kit the low-pass falls from 6500 to 3575 Hz.
    const double bright = hard ? c.wireBright : c.wireBright * 0.55;
    // One noise serves both channels here; the snare's width comes only from the room.
    Signal wires = filtered (filtered (whiteNoise (n, rng), Biquad::highpass (1700.0, 0.7)),
                             Biquad::lowpass (bright, 0.6));
    shapeDecay (wires, c.wireTau * (hard ? 1.0 : 0.75), 0.0008);
    // the wires buzz with the head: louder while it swings hard
    for (size_t i = 0; i < wires.size(); ++i)
        wires[i] *= 0.55 + 0.45 * std::exp (-(double) i / (0.03 * kRate));

    Signal crack = filtered (whiteNoise (n, rng), Biquad::highpass (3000.0, 0.7));
    shapeDecay (crack, 0.0016);

    Signal mono ((size_t) n, 0.0);
    addScaled (mono, head, 1.0);
    addScaled (mono, wires, c.wireLevel * (hard ? 2.4 : 2.0));
    addScaled (mono, crack, hard ? 1.0 : 0.25);
    // Reached only by the hard stroke of a kit with drive above 1.0, which here is the rock kit.
    if (hard && c.kickDrive > 1.0)
        addMode (mono, 920.0, 0.22, 0.016); // rim in the stroke
    Biquad lp = Biquad::lowpass (hard ? 14000.0 : 6000.0, 0.707);
    lp.apply (mono);
    // Follows the filter and brings the start up from 0 over 18 frames, since most head modes
    // begin away from a zero crossing.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] *= std::min (1.0, (double) i / framesFor (0.0004));

    Stereo s (n);
    addPanned (s, mono, 0.0);
    Room (c.roomSize, c.roomDamp, c.predelay).addTo (s, c.roomWet);
    finish (s, hard ? 0.86 : 0.34, 0.08, 60.0);
    return s;
}

Stereo acousticClosedHat (const Character& c, bool hard, Rng& rng)
{
    const int n = framesFor (0.35);
    Stereo s (n);
    // A soft stroke also rings shorter: with hatTau 1.0 the lowest partials decay in 22.5 ms
    // instead of 30.
    const double tauScale = c.hatTau * (hard ? 1.0 : 0.75);
    addPartials (s, { 48, 3200.0, 15000.0 * c.hatBright, 0.03 * tauScale, 0.016 * tauScale, 0.35, 0.0006 },
                 1.0, rng);
    // Each channel draws its own noise, so the two are unrelated and the hat sounds wide instead
    // of sitting in the middle.
    for (int ch = 0; ch < 2; ++ch)
    {
        Signal noise = filtered (filtered (whiteNoise (n, rng), Biquad::highpass (6500.0, 0.7)),
                                 Biquad::lowpass ((hard ? 15000.0 : 8500.0) * c.hatBright, 0.7));
        shapeDecay (noise, 0.025 * tauScale, 0.0004);
        addScaled (ch == 0 ? s.l : s.r, noise, hard ? 2.2 : 1.3);
        if (hard)
        {
            Signal tick = filtered (whiteNoise (n, rng), Biquad::bandpass (5000.0, 1.2));
            shapeDecay (tick, 0.0009);
            addScaled (ch == 0 ? s.l : s.r, tick, 2.0);
        }
    }
    if (! hard)
    {
        // r is copied while l is still unused, so both channels start with an empty filter
        // history.
        Biquad l = Biquad::lowpass (9000.0, 0.7), r = l;
        l.apply (s.l);
        r.apply (s.r);
    }
    // The hats sit left of centre and the ride right of it; the open hat uses the same value, so
    // both hats stay in one place.
    balance (s, -0.35);
    Room (c.roomSize * 0.6, c.roomDamp, c.predelay).addTo (s, c.roomWet * 0.35);
    finish (s, hard ? 0.42 : 0.17, 0.05, 300.0);
    return s;
}

Stereo acousticOpenHat (const Character& c, Rng& rng)
{
    const int n = framesFor (1.6);
    Stereo s (n);
    // The same recipe as the closed hat with more partials and a far longer decay: 0.65 s against
    // 0.03 s at the low end.
    addPartials (s, { 90, 2600.0, 15500.0 * c.hatBright, 0.65 * c.hatTau, 0.32 * c.hatTau, 0.3, 0.002 }, 1.0,
                 rng);
    // ch also moves the flutter's phase by one radian, so the channels swell at different moments.
    // The flutter factor stays between 0.6 and 1.0.
    for (int ch = 0; ch < 2; ++ch)
    {
        Signal noise = filtered (filtered (whiteNoise (n, rng), Biquad::highpass (5500.0, 0.7)),
                                 Biquad::lowpass (14500.0 * c.hatBright, 0.7));
        shapeDecay (noise, 0.42 * c.hatTau, 0.002);
        // the two cymbals rattle against each other
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] *= 0.8 + 0.2 * std::sin (2.0 * kPi * 23.0 * (double) i / kRate + ch);
        addScaled (ch == 0 ? s.l : s.r, noise, 3.0);
    }
    balance (s, -0.35);
    Room (c.roomSize, c.roomDamp, c.predelay).addTo (s, c.roomWet * 0.7);
    finish (s, 0.45, 0.35, 300.0);
    return s;
}

Stereo acousticRide (const Character& c, bool hard, Rng& rng)
{
    const int n = framesFor (3.8);
    Stereo s (n);
    // the stick's ping: long, clear partials
    addPartials (s, { 70, 1900.0, 11000.0, 2.6, 1.1, 0.25, 0.001 }, hard ? 1.0 : 0.75, rng);
    // the bell
    static const double bell[5] = { 1.0, 2.02, 2.76, 3.51, 4.93 };
    // The fifth bell mode in the warm kit is at about 3007 Hz with amplitude 0.2 and a decay of
    // 0.73 s. The drop of 0 switches the pitch fall off; it is passed only to reach the phase
    // argument.
    Signal bellSig ((size_t) n, 0.0);
    for (int k = 0; k < 5; ++k)
        addMode (bellSig, c.rideBellHz * bell[k], 1.0 / (1.0 + k), 1.6 / (1.0 + 0.3 * k), 0.0, 0.01, k * 1.3);
    // The soft stroke has more bell and weaker partials and wash, so the bell stands out more.
    addPanned (s, bellSig, 0.0, hard ? 0.45 : 0.6);
    for (int ch = 0; ch < 2; ++ch)
    {
        Signal wash = filtered (filtered (whiteNoise (n, rng), Biquad::highpass (3000.0, 0.7)),
                                Biquad::lowpass (hard ? 12500.0 : 7000.0, 0.7));
        shapeDecay (wash, 1.5, 0.01);
        addScaled (ch == 0 ? s.l : s.r, wash, hard ? 1.6 : 0.5);
        Signal tick = filtered (whiteNoise (n, rng), Biquad::bandpass (hard ? 5200.0 : 3800.0, 1.5));
        shapeDecay (tick, 0.0025);
        addScaled (ch == 0 ? s.l : s.r, tick, hard ? 3.0 : 1.5);
    }
    if (! hard)
    {
        Biquad l = Biquad::lowpass (7500.0, 0.7), r = l;
        l.apply (s.l);
        r.apply (s.r);
    }
    balance (s, 0.4);
    Room (c.roomSize, c.roomDamp, c.predelay).addTo (s, c.roomWet * 0.6);
    // The partials still ring when the 3.8 s are over, so the fade takes the last 0.9 s.
    finish (s, hard ? 0.42 : 0.18, 0.9, 250.0);
    return s;
}

Stereo acousticCrash (const Character& c, Rng& rng)
{
    const int n = framesFor (4.0);
    Stereo s (n);
    // The many partials and the low start at 650 Hz make this the densest of the cymbals; the 12
    // ms attack lets it swell rather than tick.
    addPartials (s, { 320, 650.0, 16000.0 * c.crashBright, 2.4 * c.crashTau, 0.9 * c.crashTau, 0.15, 0.012 },
                 1.0, rng);
    for (int ch = 0; ch < 2; ++ch)
    {
        Signal wash = filtered (filtered (whiteNoise (n, rng), Biquad::highpass (2200.0, 0.7)),
                                Biquad::lowpass (14000.0 * c.crashBright, 0.7));
        // Copied before either decay is applied, so both layers share one noise. In the warm kit
        // the fast layer leads at first, and the slow one takes over after about 1.6 s.
        Signal longWash = wash;
        shapeDecay (wash, 0.9 * c.crashTau, 0.004);
        shapeDecay (longWash, 1.9 * c.crashTau, 0.02);
        addScaled (ch == 0 ? s.l : s.r, wash, 9.0);
        addScaled (ch == 0 ? s.l : s.r, longWash, 3.5);
        // A short burst, gone within a fraction of a second, that stands for the stroke itself.
        Signal burst = filtered (whiteNoise (n, rng), Biquad::highpass (1500.0, 0.7));
        shapeDecay (burst, 0.03, 0.001);
        addScaled (ch == 0 ? s.l : s.r, burst, 5.0);
    }
    balance (s, -0.25);
    Room (c.roomSize, c.roomDamp, c.predelay).addTo (s, c.roomWet * 0.6);
    finish (s, 0.55, 1.2, 200.0);
    return s;
}

// Kit 0: a cross-stick (stick laid on the head, clicked against the rim).
Stereo crossStick (const Character& c, Rng& rng)
{
    const int n = framesFor (0.45);
    Signal mono ((size_t) n, 0.0);
    // Few modes and very short decays give a woody knock; the higher the mode, the sooner it is
    // gone.
    addMode (mono, 540.0, 0.5, 0.05);
    addMode (mono, 1680.0, 1.0, 0.024, 0.02, 0.004);
    addMode (mono, 2760.0, 0.5, 0.015);
    addMode (mono, 4150.0, 0.28, 0.009);
    addMode (mono, c.snareHz, 0.35, 0.08); // the drum under it
    Signal click = filtered (whiteNoise (n, rng), Biquad::highpass (2000.0, 0.7));
    shapeDecay (click, 0.001);
    addScaled (mono, click, 0.8);
    Stereo s (n);
    addPanned (s, mono, 0.05);
    // The factor 1.2 gives this dry, short sound a larger share of room than the kit's other
    // instruments get.
    Room (c.roomSize, c.roomDamp, c.predelay).addTo (s, c.roomWet * 1.2);
    finish (s, 0.6, 0.08, 120.0);
    return s;
}

// Kit 1: a tambourine: a thump of the skin and a shower of jingles.
Stereo tambourine (const Character& c, Rng& rng)
{
    const int n = framesFor (0.6);
    Stereo s (n);
    // Ten jingles with six partials each, so 60 partials in small groups that start at slightly
    // different moments.
    for (int j = 0; j < 10; ++j)
    {
        // Each jingle gets its own buffer, because the whole group is moved by its offset before
        // it is mixed in.
        Stereo jingle (n);
        addPartials (jingle, { 6, 4800.0, 12500.0, 0.16, 0.07, 0.2, 0.0005 }, 1.0, rng);
        // From 0 to 616 frames, just under 14 ms. The loop below stops at n, so a late jingle
        // loses its last few samples.
        const int offset = (int) (rng.uniform() * framesFor (0.014));
        for (int i = 0; i + offset < n; ++i)
        {
            s.l[(size_t) (i + offset)] += jingle.l[(size_t) i];
            s.r[(size_t) (i + offset)] += jingle.r[(size_t) i];
        }
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        Signal shake = filtered (whiteNoise (n, rng), Biquad::highpass (6000.0, 0.7));
        shapeDecay (shake, 0.09, 0.002);
        addScaled (ch == 0 ? s.l : s.r, shake, 1.2);
    }
    Signal skin ((size_t) n, 0.0);
    addMode (skin, 260.0, 0.5, 0.03);
    addPanned (s, skin, 0.0);
    balance (s, 0.3);
    Room (c.roomSize, c.roomDamp, c.predelay).addTo (s, c.roomWet);
    finish (s, 0.55, 0.08, 150.0);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Kit 2: analogue drum computer.

const std::vector<double> metalFreqs { 205.3, 304.4, 369.6, 522.7, 540.0, 800.0 };

Stereo analogueKick (Rng& rng)
{
    const int n = framesFor (0.8);
    Signal mono ((size_t) n, 0.0);
    double ph = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / kRate;
        // Two falling terms on a base of 47 Hz: the pitch starts at 292 Hz, is near 160 Hz after
        // 10 ms and then sinks more slowly. The fast term gives the punch, the slow one the
        // audible drop.
        const double f = 47.0 + 200.0 * std::exp (-t / 0.010) + 45.0 * std::exp (-t / 0.07);
        const double env = std::exp (-t / 0.24) * std::min (1.0, t / 0.0006);
        mono[(size_t) i] = std::sin (ph) * env;
        ph += 2.0 * kPi * f / kRate;
    }
    // Saturation fattens the sine. The click is added afterwards, so it keeps its sharpness. This
    // kit has no Room, so its sounds stay dry.
    for (auto& x : mono)
        x = std::tanh (1.7 * x) / std::tanh (1.7);
    Signal click = filtered (whiteNoise (n, rng), Biquad::lowpass (6000.0, 0.7));
    shapeDecay (click, 0.0015);
    addScaled (mono, click, 0.5);
    Stereo s (n);
    addPanned (s, mono, 0.0);
    finish (s, 0.89, 0.1, 25.0);
    return s;
}

Stereo analogueSnare (Rng& rng)
{
    const int n = framesFor (0.5);
    Signal tone ((size_t) n, 0.0);
    // Starts at 243 Hz and drops to 180 within a few milliseconds; the second tone falls alongside
    // it.
    addMode (tone, 180.0, 1.0, 0.07, 0.35, 0.006);
    addMode (tone, 330.0, 0.65, 0.045, 0.25, 0.006, 1.0);
    Stereo s (n);
    addPanned (s, tone, 0.0);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Two noises per channel: a longer, broader one for the body and a brighter one that is
        // gone sooner.
        Signal noise = filtered (filtered (whiteNoise (n, rng), Biquad::highpass (1200.0, 0.7)),
                                 Biquad::lowpass (11000.0, 0.7));
        shapeDecay (noise, 0.13, 0.0005);
        Signal snap = filtered (whiteNoise (n, rng), Biquad::highpass (4500.0, 0.7));
        shapeDecay (snap, 0.05);
        addScaled (ch == 0 ? s.l : s.r, noise, 1.2);
        addScaled (ch == 0 ? s.l : s.r, snap, 0.7);
    }
    finish (s, 0.82, 0.06, 80.0);
    return s;
}

// Serves both hats, the ride and the crash, which differ only in these numbers.
Stereo analogueMetal (double seconds, double tau, double scale, double bandHz, double highpassHz,
                      double noiseLevel, double pan, double peak, Rng& rng)
{
    const int n = framesFor (seconds);
    std::vector<double> freqs;
    // One factor moves all six tones and keeps their ratios: 1.63 for the ride turns 800 Hz into
    // 1304.
    for (double f : metalFreqs)
        freqs.push_back (f * scale);
    Signal metal = squareBank (n, freqs);
    // The tones lie far below the band, so mainly their high harmonics get through; two filters in
    // a row make the slopes steeper.
    Biquad b1 = Biquad::bandpass (bandHz, 1.0), b2 = Biquad::bandpass (bandHz, 1.0);
    b1.apply (metal);
    b2.apply (metal);
    Biquad hp = Biquad::highpass (highpassHz, 0.7);
    hp.apply (metal);
    Stereo s (n);
    for (int ch = 0; ch < 2; ++ch)
    {
        // The metal part is the same in both channels and only the noise differs, so noiseLevel
        // also sets the width: the ride at 0.05 is almost mono, the crash at 0.6 is wide.
        Signal v = metal;
        Signal noise = filtered (whiteNoise (n, rng), Biquad::highpass (highpassHz, 0.7));
        addScaled (v, noise, noiseLevel);
        // Applied after mixing, so metal and noise fade together.
        shapeDecay (v, tau, 0.0004);
        addScaled (ch == 0 ? s.l : s.r, v, 1.0);
    }
    balance (s, pan);
    // The fade is 30 percent of the length, at most 0.8 s: 0.09 s for the closed hat and 0.8 s for
    // the ride.
    finish (s, peak, std::min (seconds * 0.3, 0.8), highpassHz * 0.5);
    return s;
}

Stereo analogueClap (Rng& rng)
{
    const int n = framesFor (0.5);
    Stereo s (n);
    // Start times in seconds: three quick bursts and a fourth that carries the tail, like several
    // hands that do not quite meet.
    static const double bursts[4] = { 0.0, 0.0095, 0.019, 0.029 };
    for (int ch = 0; ch < 2; ++ch)
    {
        Signal noise = whiteNoise (n, rng);
        Signal out ((size_t) n, 0.0);
        for (int b = 0; b < 4; ++b)
        {
            const int start = framesFor (bursts[b]);
            // The first three fade in 3.5 ms and so stay separate; the last one rings for 110 ms
            // at 0.8 of their level.
            const double tau = b < 3 ? 0.0035 : 0.11;
            for (int i = start; i < n; ++i)
                out[(size_t) i] += noise[(size_t) i] * std::exp (-(i - start) / (tau * kRate)) * (b < 3 ? 1.0 : 0.8);
        }
        // Filtering the sum rather than each burst smooths the hard starts of the bursts.
        out = filtered (filtered (out, Biquad::bandpass (1150.0, 1.3)), Biquad::highpass (600.0, 0.7));
        addScaled (ch == 0 ? s.l : s.r, out, 1.0);
    }
    finish (s, 0.66, 0.08, 300.0);
    return s;
}

// ---------------------------------------------------------------------------------------------

bool writeOgg (const std::string& path, const Stereo& s, int serial)
{
    FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;

    vorbis_info vi;
    vorbis_info_init (&vi);
    if (vorbis_encode_init_vbr (&vi, 2, (long) kRate, 0.5f) != 0)
    {
        std::fclose (f);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init (&vc);
    // Keeps only the file name, so the output folder does not affect the bytes. Without a slash
    // npos + 1 wraps to 0 and the whole path is used.
    vorbis_comment_add_tag (&vc, "TITLE", path.substr (path.find_last_of ('/') + 1).c_str());
    vorbis_comment_add_tag (&vc, "COMMENT", "Synthesised by Trosil's drum sample generator");

    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init (&vd, &vi);
    vorbis_block_init (&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init (&os, serial);

    // A Vorbis stream must begin with these three packets in this order, before any audio.
    ogg_packet header, headerComm, headerCode;
    vorbis_analysis_headerout (&vd, &vc, &header, &headerComm, &headerCode);
    ogg_stream_packetin (&os, &header);
    ogg_stream_packetin (&os, &headerComm);
    ogg_stream_packetin (&os, &headerCode);

    ogg_page og;
    // Flushing writes out pages that are not full yet, so the first audio packet starts on a page
    // of its own, as the format demands.
    while (ogg_stream_flush (&os, &og) != 0)
    {
        std::fwrite (og.header, 1, (size_t) og.header_len, f);
        std::fwrite (og.body, 1, (size_t) og.body_len, f);
    }

    const int n = s.size();
    int pos = 0;
    bool eos = false;
    while (! eos)
    {
        // Becomes 0 once every frame has been passed on, which leads to the end marker below.
        const int chunk = std::min (1024, n - pos);
        if (chunk > 0)
        {
            float** buffer = vorbis_analysis_buffer (&vd, chunk);
            for (int i = 0; i < chunk; ++i)
            {
                buffer[0][i] = (float) s.l[(size_t) (pos + i)];
                buffer[1][i] = (float) s.r[(size_t) (pos + i)];
            }
            vorbis_analysis_wrote (&vd, chunk);
            pos += chunk;
        }
        else
        {
            // A length of 0 tells the encoder that the input is over; it then pads the last block
            // and marks its final packet as the end of the stream.
            vorbis_analysis_wrote (&vd, 0);
        }

        // The encoder buffers input, so a chunk may yield no block or several; all that are ready
        // must be taken out before more is written.
        while (vorbis_analysis_blockout (&vd, &vb) == 1)
        {
            vorbis_analysis (&vb, nullptr);
            vorbis_bitrate_addblock (&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket (&vd, &op) != 0)
            {
                ogg_stream_packetin (&os, &op);
                // Gives out a page only when it is full or the stream has ended. The page with the
                // end mark sets eos, which also ends the outer loop.
                while (! eos && ogg_stream_pageout (&os, &og) != 0)
                {
                    std::fwrite (og.header, 1, (size_t) og.header_len, f);
                    std::fwrite (og.body, 1, (size_t) og.body_len, f);
                    if (ogg_page_eos (&og))
                        eos = true;
                }
            }
        }
    }

    // Torn down in reverse order: the block and the encoder state refer to vi, so vi goes last.
    ogg_stream_clear (&os);
    vorbis_block_clear (&vb);
    vorbis_dsp_clear (&vd);
    vorbis_comment_clear (&vc);
    vorbis_info_clear (&vi);
    // A failed fwrite leaves the stream's error flag set, so one test covers all of them. It is
    // read before fclose ends the use of f, and fclose runs whatever it says.
    const bool ok = std::ferror (f) == 0;
    return std::fclose (f) == 0 && ok;
}

struct Job
{
    // The rows' lambdas capture nothing, so they convert to the plain function pointer in make.
    const char* file;
    Stereo (*make) (Rng&);
};

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    // The position of a row sets its seed and its stream serial, so a new row in the middle
    // changes the noise of every file after it; one at the end leaves the others as they are.
    const Job jobs[] = {
        { "drav_kick_s.ogg",  [] (Rng& r) { return acousticKick (warmKit, false, r); } },
        { "drav_kick_h.ogg",  [] (Rng& r) { return acousticKick (warmKit, true, r); } },
        { "drav_snare_s.ogg", [] (Rng& r) { return acousticSnare (warmKit, false, r); } },
        { "drav_snare_h.ogg", [] (Rng& r) { return acousticSnare (warmKit, true, r); } },
        { "drav_chh_s.ogg",   [] (Rng& r) { return acousticClosedHat (warmKit, false, r); } },
        { "drav_chh_h.ogg",   [] (Rng& r) { return acousticClosedHat (warmKit, true, r); } },
        { "drav_ohh.ogg",     [] (Rng& r) { return acousticOpenHat (warmKit, r); } },
        { "drav_ride_s.ogg",  [] (Rng& r) { return acousticRide (warmKit, false, r); } },
        { "drav_ride_h.ogg",  [] (Rng& r) { return acousticRide (warmKit, true, r); } },
        { "drav_crash.ogg",   [] (Rng& r) { return acousticCrash (warmKit, r); } },
        { "drav_perc.ogg",    [] (Rng& r) { return crossStick (warmKit, r); } },
        { "gm_kick_s.ogg",    [] (Rng& r) { return acousticKick (rockKit, false, r); } },
        { "gm_kick_h.ogg",    [] (Rng& r) { return acousticKick (rockKit, true, r); } },
        { "gm_snare_s.ogg",   [] (Rng& r) { return acousticSnare (rockKit, false, r); } },
        { "gm_snare_h.ogg",   [] (Rng& r) { return acousticSnare (rockKit, true, r); } },
        { "gm_chh_s.ogg",     [] (Rng& r) { return acousticClosedHat (rockKit, false, r); } },
        { "gm_chh_h.ogg",     [] (Rng& r) { return acousticClosedHat (rockKit, true, r); } },
        { "gm_ohh.ogg",       [] (Rng& r) { return acousticOpenHat (rockKit, r); } },
        { "gm_ride_s.ogg",    [] (Rng& r) { return acousticRide (rockKit, false, r); } },
        { "gm_ride_h.ogg",    [] (Rng& r) { return acousticRide (rockKit, true, r); } },
        { "gm_crash.ogg",     [] (Rng& r) { return acousticCrash (rockKit, r); } },
        { "gm_perc.ogg",      [] (Rng& r) { return tambourine (rockKit, r); } },
        { "tr909_kick.ogg",   [] (Rng& r) { return analogueKick (r); } },
        { "tr909_snare.ogg",  [] (Rng& r) { return analogueSnare (r); } },
        { "tr909_chh.ogg",    [] (Rng& r) { return analogueMetal (0.3, 0.04, 1.0, 10000.0, 7000.0, 0.15, -0.2, 0.45, r); } },
        { "tr909_ohh.ogg",    [] (Rng& r) { return analogueMetal (1.2, 0.32, 1.0, 10000.0, 7000.0, 0.15, -0.2, 0.45, r); } },
        { "tr909_ride.ogg",   [] (Rng& r) { return analogueMetal (3.0, 0.85, 1.63, 6500.0, 4000.0, 0.05, 0.3, 0.40, r); } },
        { "tr909_crash.ogg",  [] (Rng& r) { return analogueMetal (3.2, 0.9, 1.31, 7500.0, 3500.0, 0.6, -0.25, 0.50, r); } },
        { "tr909_perc.ogg",   [] (Rng& r) { return analogueClap (r); } },
    };

    int serial = 1;
    for (const auto& job : jobs)
    {
        // The first job gets seed 7919, the second 15838, and so on.
        Rng rng ((uint64_t) serial * 7919u);
        const Stereo s = job.make (rng);
        const std::string path = dir + "/" + job.file;
        // The first failure ends the run with exit code 1; files already written stay. Wrong usage
        // returns 2.
        if (! writeOgg (path, s, serial))
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        ++serial;
    }
    // serial has already moved past the last job, hence the - 1: 29 files for 29 rows.
    std::printf ("wrote %d files to %s\n", serial - 1, dir.c_str());
    return 0;
}
