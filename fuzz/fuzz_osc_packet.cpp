// Any datagram a sender on the loopback network may send to the OSC receive port.
#include "OscPacketReader.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 65507)
        return 0;
    size_t bytes = 0;
    OscPacketReader::read (data, size, [&bytes] (const char* address, lo_message message) {
        bytes += std::strlen (address);
        const char* types = lo_message_get_types (message);
        lo_arg** argv = lo_message_get_argv (message);
        for (int i = 0; i < lo_message_get_argc (message); ++i)
            if (types[i] == LO_STRING) // liblo's arguments are 4-byte aligned: no member access
                bytes += std::strlen (reinterpret_cast<const char*> (argv[i]));
    });
    return bytes == (size_t) -1;
}
