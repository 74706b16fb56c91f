#pragma once

// The files a run leaves in its folder after every epoch: model.bin (the
// float weights; tools/train/export.py reads it), adam.bin (the
// optimiser's state, naming the model.bin it belongs to) and history.json
// (the losses of every epoch so far), from which --resume continues. They
// are one unit: all three are written whole before any replaces the
// previous epoch's, and a mixed or torn set is refused, never resumed.

#include <string>

#include "model.h"
#include "optimiser.h"
#include "settings.h"

// Makes the folder (and its parents) and checks that a file can be written
// there, so that a bad --dir is refused before any work.
bool prepareDirectory(const std::string &dir);

// history is the whole text of history.json. False, with the previous
// checkpoint left as it was, when a file cannot be written whole.
bool saveCheckpoint(const Settings &s, Model &m, const Optimiser &opt, int epoch, float k, const std::string &history);

enum CheckpointRead { CHECKPOINT_LOADED, CHECKPOINT_MISSING, CHECKPOINT_UNREADABLE };

// Reads the checkpoint of s.dir. When it loads, the shape it was trained
// with replaces the one in s, and m and opt hold its state; otherwise s is
// left as it was and *why says what is wrong with an unreadable one
// (truncated, or model.bin and adam.bin of different epochs).
CheckpointRead loadCheckpoint(Settings &s, Model &m, Optimiser &opt, int *epoch, float *k, std::string *why);

// The history.json of a checkpoint after `epochs` epochs: its entries ("["
// and them, without the closing bracket) and its "init" entry (or empty).
// False, with *why, for a file that is missing, truncated or holds another
// number of epochs.
bool readHistory(const Settings &s, int epochs, std::string *entries, std::string *init, std::string *why);
