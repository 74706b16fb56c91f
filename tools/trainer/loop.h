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

// Trains from after epoch firstEpoch to s.epochs, drawing the batches' order
// from rng; a resumed run (firstEpoch > 0) keeps the entries of its
// history.json (readHistory) and init is the "init" entry (or empty).
// Returns the program's exit status (1 when a checkpoint cannot be
// written).
int trainEpochs(const Settings &s, Model &m, Optimiser &opt, const std::vector<Record> &train,
                const std::vector<Record> &validation, float k, int firstEpoch, const std::string &earlier,
                const std::string &init, std::mt19937_64 &rng);
