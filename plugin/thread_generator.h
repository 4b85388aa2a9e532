// Each host thread's generator, kept in a thread-local slot that the module
// takes when it is loaded and gives back when it is unloaded.
#pragma once

#include "engine/random_source.h"

// False when the process has no slot left.
bool TakeGeneratorSlot();
void ReleaseGeneratorSlot();

// The calling thread's generator: state 1 on a thread that has not drawn yet.
vl_dren::RandomSource LoadThreadGenerator();
void StoreThreadGenerator(const vl_dren::RandomSource& random);
