/*
 * Holds the one shared probe; a reset assigns defaults in place.
 */
#include "ModuleProbe.h"

namespace {
ModuleProbe probe;
}

ModuleProbe& Probe() { return probe; }

void ResetProbe() { probe = ModuleProbe{}; }
