#pragma once
// Builds the engine's global tables once for a test binary.
void testSetup();
