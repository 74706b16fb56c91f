#pragma once

#include <cstdio>
#include <string>

// The command-line modes. Each reads the arguments after its name and
// returns the process's exit status: 0 for a run made, 1 when it could not
// be made, 2 for a command line it cannot read.
int benchMain(int argc, char **argv);     // bench.cpp
int evalbookMain(int argc, char **argv);  // evalbook.cpp
int evalnetMain(int argc, char **argv);   // evalnet.cpp
// The tuning build's only: the tuner's parameter file, and every search
// parameter as a Markdown table (tunemodes.cpp).
int spsaParamsMain(int argc, char **argv);
int parametersMain(int argc, char **argv);

// True for "--help" and "-h", which print helpMain's text.
bool isHelpArgument(const char *argument);
// The usage of the program and of each mode on standard output; returns 0.
int helpMain();

// ---- What the modes share (modes.cpp) ----

// A command line a mode cannot read: what is wrong and the mode's usage on
// standard error; returns the status of a usage error, 2.
int usageError(const std::string &problem, const char *usage);
std::string tooManyArguments(const char *mode, const char *first);

// Reads the numbers of a mode's command line, depth, threads and hash size
// in that order, into values; false, after the usage error, when one is not
// a whole number. Each is clamped to the mode's range later, so it is read
// wide first and a huge one clamps instead of wrapping.
bool readModeNumbers(const char *mode, const char *usage, int count, char **args, int *values);

// Keeps the numbers inside what the engine can run: the depths a search can
// reach, the ranges of the Threads and Hash options.
void clampModeNumbers(int *depth, int *threads, int *megabytes);

// Loads a network and turns the network evaluation on; when it cannot, says
// so and what is not done (notDone), so that a run never passes for one
// with the network, and returns false.
bool useNetworkForMode(const char *file, const char *notDone);

// Opens a text file to read. A directory opens but reads nothing, which
// would look like an empty file that was read: it is refused.
FILE *openTextFile(const char *fname);

// Reads one whole line, so that a long line is one position, never two;
// the line ends at a '\r'. A line longer than MAX_TEXT_LINE is read no
// further (an endless one such as /dev/zero's would fill the memory): such
// a file is no file of positions.
enum class LineRead { LINE, TOO_LONG, END_OF_FILE };
LineRead readWholeLine(FILE *file, std::string &line);

// Says that line number of the file fname is longer than MAX_TEXT_LINE.
void reportLongLine(const char *what, const char *fname, long number);
