/*
 * Hooks PumpEvents into the engine through an adapter that ignores its pointer.
 */
#include "engine_pump.h"

#include "engine.h"
#include "event_pump.h"

namespace {

void PumpHook(void*) { PumpEvents(); }

}  // namespace

void InstallEnginePump() { EngineSetPumpHook(&PumpHook, nullptr); }

void RemoveEnginePump() { EngineSetPumpHook(nullptr, nullptr); }
