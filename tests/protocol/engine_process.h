#pragma once
// Runs a built engine as a child process and talks to it over pipes, the way
// a GUI does: lines go to its standard input, replies are read from its
// standard output one line at a time, always with a timeout so that a hung
// engine fails a test instead of hanging it. No shell is involved.

#include <sys/types.h>

#include <string>
#include <vector>

// Path of the engine under test. VELTRANE_TEST_ENGINE in the environment
// overrides the build's own program (used to point the protocol tests at a
// sanitizer build of the engine).
std::string defaultEnginePath();

// Every timeout of the protocol tests is multiplied by this factor: larger
// for sanitizer builds and when VELTRANE_TEST_TIME_SCALE is set.
int timeScale();

// True when the engine runs under a sanitizer, so wall-clock limits of the
// engine itself say nothing about a release build.
bool slowEngine();

struct ExitResult {
    bool exited = false;     // ended by itself within the timeout
    bool signalled = false;  // killed by a signal (crash, abort)
    int status = -1;         // exit status when exited, signal number when signalled
};

class EngineProcess {
public:
    EngineProcess() = default;
    ~EngineProcess();
    EngineProcess(const EngineProcess &) = delete;
    EngineProcess &operator=(const EngineProcess &) = delete;

    // Starts the program with the given arguments (after the program name);
    // its standard error goes to the file stderrPath when one is named.
    bool start(const std::string &path, const std::vector<std::string> &args = {}, const std::string &stderrPath = "");
    bool start() { return start(defaultEnginePath()); }

    pid_t pid() const { return pid_; }

    // Writes text followed by "\n". Returns false once the engine has closed
    // its input (it exited).
    bool send(const std::string &line);
    // Writes the bytes exactly as given (no line end added).
    bool sendRaw(const std::string &bytes);

    // Reads one output line without its "\n". False on timeout or end of output.
    bool readLine(std::string &line, int timeoutMs);

    // Reads lines until one starts with prefix; that line goes to *match and
    // every line read before it to *before (both optional).
    bool waitFor(const std::string &prefix, int timeoutMs, std::string *match = nullptr,
                 std::vector<std::string> *before = nullptr);

    // True when no complete line arrives within quietMs.
    bool silentFor(int quietMs);

    // Sends the commands, then "isready", and returns every line printed before
    // the "readyok" reply. *ok is false when "readyok" never came.
    std::vector<std::string> transcript(const std::vector<std::string> &commands, int timeoutMs, bool *ok);

    // Closes the engine's standard input (end of input for the engine).
    void closeInput();

    // Waits for the process to end. On timeout it is killed and the result
    // says exited = false.
    ExitResult waitExit(int timeoutMs);

    // Value of a field of /proc/<pid>/status such as "Threads" or "VmSize"
    // (the number only), or -1.
    long procStatus(const std::string &field) const;

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool outputClosed_ = false;
    std::string pending_;
};

// Splits text at spaces, dropping empty words.
std::vector<std::string> splitWords(const std::string &text);

// Parses a "bestmove" line. The line must be exactly "bestmove M " or
// "bestmove M ponder P" with UCI move texts, or "bestmove 0000 " (no move
// to play); anything else returns false.
bool parseBestmove(const std::string &line, std::string *best, std::string *ponder);

// The FEN that "print" shows for the engine's current board, or "" when the
// picture did not come back.
std::string printedFen(EngineProcess &engine, int timeoutMs);
