#pragma once

// The training loop: epochs of shuffled batches, each batch's gradient
// summed on every thread and applied by the optimiser, the validation loss
// and a checkpoint after every epoch.

#include <random>
#include <string>
#include <vector>

#include "data.h"
#include "model.h"
#include "optimiser.h"
#include "settings.h"
#include "shuffle.h"
#include "stream.h"

// The mean loss over the validation records: val, or the validation.bin of
// a shuffled set, read a buffer at a time.
double validationLoss(const Settings &s, const Model &m, const std::vector<Record> &val, const ShuffledSet *set,
                      float k);

// Trains from after epoch firstEpoch to s.epochs, the batches from stream
// (the memory order drawn from rng); a resumed run (firstEpoch > 0) keeps
// the entries of its history.json (readHistory) and init is the "init"
// entry (or empty). Returns the program's exit status (1 when the records
// or the checkpoint cannot be read or written).
int trainEpochs(const Settings &s, Model &m, Optimiser &opt, BatchStream &stream, const std::vector<Record> &validation,
                float k, int firstEpoch, const std::string &earlier, const std::string &init, std::mt19937_64 &rng);
