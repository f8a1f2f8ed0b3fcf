#pragma once

// The keys this process holds down through XTest, watched from outside it. A key that XTest put
// down stays down after the program that sent it is gone (the server keeps its key state while
// other clients are connected, and repeats the key), so every backend that sends keys through
// XTest notes each key here: before it sends the key down, after it sent it up.
//
// The first key noted down on a display starts a small watchdog for that display: the program
// `orvane-key-watchdog` beside this process's executable (none where it is missing, which is
// logged), with a display connection of its own and one end of a socket pair. The program tells it
// each change; when its end of the pair closes (the program ended, however it ended: exit,
// SIGKILL, a crash), it lets go of every key still noted down and exits. It also exits when its
// display goes away. The program watches it in turn: when its link hangs up (it was killed, it
// crashed, its display went) while keys are still noted down, a new one starts with them at once,
// and every change of the held keys while some stay down makes sure one runs. It is started, not forked: a fork of this
// process would keep a copy of all of its memory of that moment for as long as both live.

#include <string>

namespace orvane::platform::x11 {

// `display_name` empty: $DISPLAY. A key noted up that was never noted down changes nothing.
void note_synthetic_key(const std::string& display_name, unsigned keycode, bool down);

}  // namespace orvane::platform::x11
