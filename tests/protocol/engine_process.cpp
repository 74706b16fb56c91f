/*
 * Runs an engine as a child process with pipes on its standard input and output, and reads its
 * answers line by line under time limits. Bytes from the child collect in pending_, which both
 * sendRaw and readLine fill and from which readLine cuts lines; the waiting methods are built on
 * readLine. A successful start has to come before any exchange, and output that matters must be
 * read before waitExit, which discards what it drains. The free functions supply the engine path
 * and time scale and parse the text an engine prints.
 */
#include "engine_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A write to an engine that has already exited must fail with EPIPE rather
// than kill the test binary.
[[maybe_unused]] const bool SigpipeIgnored = [] {
    // This runs during static initialisation, before main. An ignored signal stays ignored across
    // exec, so the engines inherit the setting as well.
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

// A deadline already passed gives 0, because poll takes a negative timeout as waiting forever.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::string defaultEnginePath() {
    if (const char *env = std::getenv("VELTRANE_TEST_ENGINE"); env && *env) return env;
    return VELTRANE_ENGINE;
}

// Without the sanitizer the scale must be at least 2 to count as slow: "1", or text that atoi
// reads as 0, gives false.
bool slowEngine() {
#ifdef VELTRANE_SANITIZED
    return true;
#else
    const char *env = std::getenv("VELTRANE_TEST_TIME_SCALE");
    return env && std::atoi(env) > 1;
#endif
}

// A positive number in the environment wins over the build's own factor, so "3" gives 3 even in a
// sanitized build. Zero or unreadable text falls through to the default.
int timeScale() {
    if (const char *env = std::getenv("VELTRANE_TEST_TIME_SCALE"); env && std::atoi(env) > 0) return std::atoi(env);
#ifdef VELTRANE_SANITIZED
    return 5;
#else
    return 1;
#endif
}

// The waitpid after the kill reaps the child, which would otherwise stay a zombie. waitExit sets
// pid_ to -1 once it has reaped, so a process number that may since have been reused is not killed
// here.
EngineProcess::~EngineProcess() {
    if (toChild_ >= 0) close(toChild_);
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// True means that the fork succeeded, not that the program runs: a path that cannot be executed
// shows up later as exit status 127.
bool EngineProcess::start(const std::string &path, const std::vector<std::string> &args,
                          const std::string &stderrPath) {
    int in[2], out[2];
    // O_CLOEXEC keeps the original pipe ends out of executed programs. If the engine held a copy
    // of its own input's write end, it would never see the end of that input. The copies made by
    // dup2 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    const int err = stderrPath.empty() ? -1 : open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!stderrPath.empty() && err < 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        return false;
    }

    std::vector<std::string> argvStore;
    argvStore.push_back(path);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers refer into argvStore, so it must be complete first; a later push_back could
    // move the strings. All of it is built before the fork because allocating memory in the child
    // is not async-signal-safe.
    for (auto &a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) {
        if (err >= 0) close(err);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        if (err >= 0) dup2(err, STDERR_FILENO);
        execv(path.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
        // would run and flush a second time.
        _exit(127);
    }
    if (err >= 0) close(err);
    // The parent must give up the child's ends. While it held out[1], reading would never reach
    // the end of the output after the engine exits.
    close(in[0]);
    close(out[1]);
    pid_ = child;
    toChild_ = in[1];
    fromChild_ = out[0];
    // POLLOUT promises only some room in the pipe. A blocking write of a larger block would stall,
    // and sendRaw could not drain the output meanwhile.
    fcntl(toChild_, F_SETFL, fcntl(toChild_, F_GETFL) | O_NONBLOCK);
    return true;
}

// On false, part of the bytes may already have reached the engine.
bool EngineProcess::sendRaw(const std::string &bytes) {
    if (toChild_ < 0) return false;
    // The engine's output is drained while we write, so that neither side can
    // block on a full pipe while the other waits for it.
    size_t done = 0;
    while (done < bytes.size()) {
        pollfd p[2] = {{toChild_, POLLOUT, 0}, {fromChild_, POLLIN, 0}};
        // The write end stands first so that a count of 1 drops the output. A pipe at its end
        // would report POLLHUP on every poll and make the loop spin.
        int count = outputClosed_ || fromChild_ < 0 ? 1 : 2;
        // The 30 seconds limit each wait in which neither pipe is ready, not the whole transfer.
        int r = poll(p, count, 30000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (count == 2 && (p[1].revents & (POLLIN | POLLHUP))) {
            char buffer[65536];
            ssize_t n = read(fromChild_, buffer, sizeof buffer);
            if (n > 0)
                pending_.append(buffer, static_cast<size_t>(n));
            else if (n == 0)
                outputClosed_ = true;
        }
        if (p[0].revents & (POLLERR | POLLHUP)) return false;
        if (p[0].revents & POLLOUT) {
            ssize_t n = write(toChild_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;
            }
            // A write may be short: 100000 bytes into a pipe with room for 65536 leave 34464 for
            // later rounds.
            done += static_cast<size_t>(n);
        }
    }
    return true;
}

bool EngineProcess::send(const std::string &line) { return sendRaw(line + "\n"); }

// Buffered text is searched before the clock matters, so a complete line is returned even with a
// timeout of 0. After a timeout, a partial line stays in pending_ for the next call.
bool EngineProcess::readLine(std::string &line, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        if (outputClosed_ || fromChild_ < 0) return false;

        pollfd p{fromChild_, POLLIN, 0};
        int r = poll(&p, 1, msLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;

        char buffer[65536];
        ssize_t n = read(fromChild_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            outputClosed_ = true;
            continue;
        }
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

// One deadline covers all the lines together. Lines passed over are consumed, and kept only if
// before is given; the matching line goes to match alone.
bool EngineProcess::waitFor(const std::string &prefix, int timeoutMs, std::string *match,
                            std::vector<std::string> *before) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (readLine(line, msLeft(deadline))) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            if (match) *match = line;
            return true;
        }
        if (before) before->push_back(line);
    }
    return false;
}

// A line that does arrive goes back to the front of pending_, so the next readLine still returns
// it. Output that has closed counts as silence.
bool EngineProcess::silentFor(int quietMs) {
    std::string line;
    if (!readLine(line, quietMs)) return true;
    pending_.insert(0, line + "\n");
    return false;
}

// The added "isready" marks the end of the answers: all lines ahead of "readyok" are returned,
// without that line itself. On failure the lines collected so far are returned and ok is set to
// false.
std::vector<std::string> EngineProcess::transcript(const std::vector<std::string> &commands, int timeoutMs, bool *ok) {
    std::string block;
    for (const auto &c : commands) block += c + "\n";
    block += "isready\n";
    std::vector<std::string> lines;
    bool sent = sendRaw(block);
    bool got = sent && waitFor("readyok", timeoutMs, nullptr, &lines);
    if (ok) *ok = got;
    return lines;
}

// The engine sees the end of its input once the buffered bytes are read. Later sends return false,
// and a second call does nothing.
void EngineProcess::closeInput() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
}

// status holds the exit code, or the signal number when signalled is set. After a timeout the
// child is killed and the result keeps its default values.
ExitResult EngineProcess::waitExit(int timeoutMs) {
    ExitResult result;
    if (pid_ <= 0) return result;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string discard;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) {
                result.exited = true;
                result.status = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                result.exited = true;
                result.signalled = true;
                result.status = WTERMSIG(status);
            }
            return result;
        }
        if (Clock::now() >= deadline) break;
        // Keep draining the output so that a chatty engine never blocks on a
        // full pipe while we wait for it.
        if (!outputClosed_) {
            // The wait of up to 10 ms for a line also paces the waitpid polling; once the output
            // has closed, the sleep takes over that role.
            if (readLine(discard, 10)) continue;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return result;
}

// Returns the number after "field:", so a line "Threads: 4" gives 4 and a unit after the number is
// dropped. The colon in the comparison rules out longer names that begin with field. -1 means no
// child or no such line.
long EngineProcess::procStatus(const std::string &field) const {
    if (pid_ <= 0) return -1;
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            std::istringstream value(line.substr(field.size() + 1));
            long n = -1;
            value >> n;
            return n;
        }
    }
    return -1;
}

std::vector<std::string> splitWords(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

namespace {
// Checks the form only, not whether the move is legal: "e2e4" and "e7e8q" pass, "e9e4" does not.
bool isMoveText(const std::string &m) {
    if (m.size() != 4 && m.size() != 5) return false;
    if (m[0] < 'a' || m[0] > 'h' || m[2] < 'a' || m[2] > 'h') return false;
    if (m[1] < '1' || m[1] > '8' || m[3] < '1' || m[3] > '8') return false;
    return m.size() == 4 || std::strchr("nbrq", m[4]) != nullptr;
}
}  // namespace

// The space after the move is required even without a ponder move. In "bestmove e2e4 ponder e7e5"
// it is found at index 13, which leaves "e2e4" and, after the tag, "e7e5". The outputs are written
// only on success.
bool parseBestmove(const std::string &line, std::string *best, std::string *ponder) {
    const std::string head = "bestmove ";
    if (line.compare(0, head.size(), head) != 0) return false;
    size_t space = line.find(' ', head.size());
    if (space == std::string::npos) return false;
    std::string move = line.substr(head.size(), space - head.size());
    std::string rest = line.substr(space + 1);
    std::string reply;
    if (!rest.empty()) {
        const std::string tag = "ponder ";
        if (rest.compare(0, tag.size(), tag) != 0) return false;
        reply = rest.substr(tag.size());
        if (!isMoveText(reply)) return false;
    }
    // "0000", the null move, answers a position without a move to play.
    if (!isMoveText(move) && !(move == "0000" && reply.empty())) return false;
    if (best) *best = move;
    if (ponder) *ponder = reply;
    return true;
}

// Returns an empty string when the picture is not found. Comparing i + 2 with the size also
// handles a short or empty transcript, where size() - 2 would wrap round.
std::string printedFen(EngineProcess &engine, int timeoutMs) {
    bool ok = false;
    auto lines = engine.transcript({"print"}, timeoutMs, &ok);
    // The picture ends with the file letters, an empty line, the FEN and one
    // more empty line.
    for (size_t i = 0; i + 2 < lines.size(); i++)
        if (lines[i] == "        A    B    C    D    E    F    G    H" && lines[i + 1].empty()) return lines[i + 2];
    return "";
}
