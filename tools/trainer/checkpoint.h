#pragma once

// The files a run leaves in its folder after every epoch: model.bin (the
// float weights; tools/train/export.py reads it) and adam.bin (the
// optimiser's state), from which --resume continues.

#include <string>

#include "model.h"
#include "optimiser.h"
#include "settings.h"

// Makes the folder (and its parents) and checks that a file can be written
// there, so that a bad --dir is refused before any work.
bool prepareDirectory(const std::string &dir);

bool saveCheckpoint(const Settings &s, Model &m, const Optimiser &opt, int epoch, float k);

enum CheckpointRead { CHECKPOINT_LOADED, CHECKPOINT_MISSING, CHECKPOINT_UNREADABLE };

// Reads the checkpoint of s.dir. When it loads, the shape it was trained
// with replaces the one in s, and m and opt hold its state; otherwise s is
// left as it was.
CheckpointRead loadCheckpoint(Settings &s, Model &m, Optimiser &opt, int *epoch, float *k);
