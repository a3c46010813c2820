#pragma once
// tarnwellfaultsrc: a 512 x 480 GRAY8 video source, not live, that misbehaves on request the way
// a stuck driver or a failing camera does. Properties:
//   start-stall-ms  sleeps this long when starting (READY to PAUSED), deaf to any stop
//   stop-stall-ms   sleeps this long when stopping (PAUSED to READY), deaf as well
//   frames          gives this many frames, then the fault (-1, the default: never)
//   fault           what follows the frames: "hang" (no frame until stopped) or "error"
//   fault-delay-ms  how long the error waits after the last frame
//   location        a text that the capture must refuse to set, as it names a file
// Frame n (from 0) has every pixel at kFaultFrameBase + n.
//
// An outage (SetFaultSourceOutage) is a cable pulled for every tarnwellfaultsrc of the process:
// while it lasts no element gives a frame, and an element started before it stays silent for
// good, as a real stream does once its camera went away; elements started after it work again.
inline constexpr int kFaultFrameBase = 40;

// Registers the element in this process only and puts it on the capture's allow-list, which no
// settings file can do.
void RegisterFaultSource();

void SetFaultSourceOutage(bool out);
