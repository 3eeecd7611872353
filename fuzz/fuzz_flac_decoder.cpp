// Arbitrary bytes, fed whole and in arbitrary pieces, into the FLAC decoder.
#include "DecoderFuzzing.h"
#include "FlacDecoder.h"

// Its Reset starts the library decoder anew: one pair of decoders serves every input.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    return decoderfuzzing::run<FlacDecoder, true> (data, size);
}
