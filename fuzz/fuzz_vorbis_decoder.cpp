// Arbitrary bytes, fed whole and in arbitrary pieces, into the Ogg Vorbis decoder.
#include "DecoderFuzzing.h"
#include "VorbisDecoder.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return decoderfuzzing::run<VorbisDecoder> (data, size);
}
