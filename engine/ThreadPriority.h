#pragma once

// Raises the calling thread for audio work. The Linux stand-ins for the
// "Pro Audio" task and time-critical priority: a real-time round-robin class
// where the system allows it, else a better nice value, else nothing. Nothing
// depends on the result; called by the render, pump and decode threads on
// themselves. Also names the thread after its kind.
namespace ThreadPriority {

enum class Kind { Render, Pump, Decode };

void raiseCurrent(Kind kind) noexcept;

// Tests that spin a device without a clock turn the real-time class off so that
// they cannot starve the machine; the nice value still applies.
void setRealtimeAllowed(bool allowed) noexcept;

} // namespace ThreadPriority
