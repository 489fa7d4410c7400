#pragma once

// Raises the calling thread for audio work. The Linux stand-ins for the
// "Pro Audio" task and time-critical priority: a real-time round-robin class
// where the system allows it, else a better nice value, else nothing. Nothing
// depends on the result; called by the render, pump and decode threads on
// themselves. Also names the thread after its kind.
//
// The render and pump threads wake each other many times a second for a few
// microseconds of work each. When both got the real-time class they are kept
// on one CPU (the one the first of them ran on; chosen again if that CPU is no
// longer allowed): a real-time thread never waits for an ordinary one, so this
// costs them no latency, and a wake-up then needs one CPU out of its idle state
// instead of two. Without the real-time class they stay free to move, since a
// busy CPU would hold them up behind ordinary work.
namespace ThreadPriority {

enum class Kind { Render, Pump, Decode };

void raiseCurrent(Kind kind) noexcept;

// Tests that spin a device without a clock turn the real-time class off so that
// they cannot starve the machine; the nice value still applies.
void setRealtimeAllowed(bool allowed) noexcept;

// The CPU the real-time render and pump threads share, -1 before one of them
// has run (any thread; for diagnostics and tests).
int sharedCpu() noexcept;

} // namespace ThreadPriority
