// Arbitrary bytes, fed whole and in arbitrary pieces, into the Ogg Vorbis decoder.
#include "DecoderFuzzing.h"
#include "VorbisDecoder.h"

// Its Reset keeps the bytes the Ogg layer holds, so every input gets fresh decoders.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return decoderfuzzing::run<VorbisDecoder, false> (data, size);
}
