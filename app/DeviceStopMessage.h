#pragma once

// The volume warning shown after a change of the output device stopped
// playback. GUI thread; runs the box modally (a nested event loop) and returns
// when the listener has pressed OK.
class DeviceStopMessage {
public:
    static void exec();
};
