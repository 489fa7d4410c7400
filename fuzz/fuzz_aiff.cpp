// libFuzzer entry point: arbitrary bytes as a ".aiff" file.
#include "FuzzDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FuzzDecoder::run("aiff", data, size);
}
