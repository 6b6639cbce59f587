// Lets the transcoding engine dispatch window events once per packet.
// In its own small library (corvane_engine_pump) so that only the code that
// runs the engine links the media libraries, not every user of the
// platform layer.
#pragma once

// Registers PumpEvents as the engine's pump hook; it stays registered for
// later runs.
void InstallEnginePump();

// Takes the hook away again (the engine then dispatches nothing).
void RemoveEnginePump();
