/*
 * Counts the bytes of each period and discards them, leaving pacing and buffering to the base
 * class.
 */
#include "engine/output/NullPcmDevice.h"

NullPcmDevice::NullPcmDevice(double speedUp, double periodMs, uint32_t wakePeriods)
    : PacedPcmDevice(speedUp, periodMs, wakePeriods)
{
}

NullPcmDevice::~NullPcmDevice()
{
    // Must happen here: the base destructor can no longer reach this class's closeSink.
    close();
}

int32_t NullPcmDevice::openSink(const OutputFormat &)
{
    return 0;
}

void NullPcmDevice::consume(const uint8_t *, size_t size)
{
    m_consumed.fetch_add(size, std::memory_order_relaxed);
}
