// libFuzzer entry point: arbitrary bytes as a ".wav" file.
#include "FuzzDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FuzzDecoder::run("wav", data, size);
}
