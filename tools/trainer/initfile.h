#pragma once

// --init: a run that starts from the weights of an engine network file (the
// format of docs/network-format.md, as tools/train/export.py writes it)
// instead of random ones.

#include <string>

#include "model.h"
#include "settings.h"

// Reads the network file s.init. The shape settings the command line did
// not give (hidden width, activation, output buckets, mirroring, king
// buckets) are taken from the file, and its QA, QB and SCALE always are; a
// shape setting that was given must be the file's, except that a file of
// one king bucket may start a mirrored network (--mirror) or one of several
// king buckets (--king-buckets, each bucket a copy of the file's weights),
// and a wider --hidden grows the file's network by neurons that start with
// zero output weights (so it evaluates as the file does). On success m holds the
// file's weights with the exporter's quantisation undone (W1 / QA, B1 / QA,
// W2 / QB, B2 / (QA * QB), in the file's own layout, which is the model's),
// s.initRecord the file's entry for history.json, *about a line naming the
// file and its shape, and the result is true. Otherwise *about says in one
// line why the file was refused (missing, unreadable, truncated, corrupt, or
// of another shape), and s and m are left as they were.
bool loadInitNetwork(Settings &s, Model *m, std::string *about);
