// SPDX-License-Identifier: MIT
#include "tool_harness.h"

#include "stdout_capture.h"

#include <keltools/textcodec.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Seconds on CLOCK_MONOTONIC, the clock that JournalRecord::time is also read on, so differences
// such as r.ended minus a record's time are in seconds.
double monotonic_now()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

std::string quoted(const std::string &raw)
{
    // The first call, with no buffer, only gives the length n. The second writes into n + 1 bytes,
    // and the resize keeps just the n characters.
    int n = raw_text_to_kel(nullptr, raw.c_str(), 0);
    std::string kel((size_t)n + 1, '\0');
    raw_text_to_kel(&kel[0], raw.c_str(), n);
    kel.resize((size_t)n);
    return '"' + kel + '"';
}

SimulatedSystem::SimulatedSystem()
{
    char path[] = "/tmp/keltools-sim-XXXXXX";
    if (mkdtemp(path) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // dir_ must be set before the first run, because start_program hands it to every process as
    // KELSIM_DIR.
    dir_ = path;
    if (run("kelsim", {"init"}).status != 0)
        throw std::runtime_error("kelsim init failed");
}

SimulatedSystem::~SimulatedSystem()
{
    std::error_code error;
    // The error_code overload keeps the destructor from throwing; a folder that stays behind is
    // only reported on stderr.
    std::filesystem::remove_all(dir_, error);
    if (error)
        fprintf(stderr, "could not remove %s: %s\n", dir_.c_str(), error.message().c_str());
}

void SimulatedSystem::domain(const std::vector<std::string> &name_and_options) const
{
    std::vector<std::string> args = {"domain"};
    args.insert(args.end(), name_and_options.begin(), name_and_options.end());
    // Any nonzero exit of kelsim throws, so a test never goes on with a system that was not set up
    // as it asked.
    if (run("kelsim", args).status != 0)
        throw std::runtime_error("kelsim domain failed");
}

void SimulatedSystem::set(const std::vector<std::string> &name_and_objects) const
{
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), name_and_objects.begin(), name_and_objects.end());
    if (run("kelsim", args).status != 0)
        throw std::runtime_error("kelsim set failed");
}

std::string SimulatedSystem::show() const
{
    // kelsim's exit status is not checked here; only its standard output is returned.
    return run("kelsim", {"show"}).out;
}

std::vector<JournalRecord> SimulatedSystem::journal() const
{
    std::vector<JournalRecord> records;
    // A journal that was never written opens as an empty stream, so an empty vector is returned;
    // the usage tests rely on this to show that no call was made.
    std::ifstream in(dir_ + "/journal", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        JournalRecord r;
        size_t a = line.find(' ');
        // A line "12.5 kelui_change_option \"D\" \"o\"" splits at its first two spaces: time 12.5,
        // call kelui_change_option, fields "\"D\" \"o\"". With no second space, the call takes the
        // rest of the line and fields stays empty.
        size_t b = line.find(' ', a + 1);
        r.time = strtod(line.substr(0, a).c_str(), nullptr);
        r.call = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        r.fields = b == std::string::npos ? "" : line.substr(b + 1);
        records.push_back(r);
    }
    return records;
}

ToolRun SimulatedSystem::run(const std::string &tool, const std::vector<std::string> &args,
                             const std::vector<std::string> &extra_env, Stdout out) const
{
    ToolProcess p = start(tool, args, extra_env, out);
    // Starting and finishing in one step, with nothing else in between.
    return finish(p);
}

ToolRun SimulatedSystem::run_program(const std::string &path, const std::vector<std::string> &args,
                                     const std::vector<std::string> &extra_env) const
{
    ToolProcess p = start_program(path, args, extra_env);
    return finish(p);
}

ToolProcess SimulatedSystem::start(const std::string &tool, const std::vector<std::string> &args,
                                   const std::vector<std::string> &extra_env, Stdout out) const
{
    // TOOLS_DIR is a build-time definition; only the tool's file name comes from the test.
    return start_program(std::string(TOOLS_DIR) + "/" + tool, args, extra_env, out);
}

// A pseudo-terminal in raw mode, so that its output arrives as written:
// its master side into *master, its slave side returned.
static int open_terminal(int *master)
{
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    int slave = open(ptsname(*master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0)
        throw std::runtime_error("cannot open the pseudo-terminal");
    // cfmakeraw turns off echo and output processing, so a '\n' is not turned into "\r\n" on the
    // way to the master.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    return slave;
}

// What a terminal's master side receives until its last slave is closed.
static std::string read_terminal(int master)
{
    std::string text;
    char buf[4096];
    ssize_t got;
    // EINTR only retries the read. The loop ends on 0 or on any other error.
    while ((got = read(master, buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(buf, (size_t)got);
    }
    return text; // EIO: every slave is closed
}

// The descriptor that becomes a tool's standard output, or -1 for none;
// for a terminal, *master gets its other side.
static int stdout_for(Stdout mode, int captured, int *master)
{
    int pipe_ends[2];
    switch (mode) {
    case Stdout::captured:
        // The capture file itself is returned, so the caller must not close it as a separate
        // stdout end.
        return captured;
    case Stdout::closed:
    case Stdout::all_closed:
        // -1 tells the child to close descriptor 1 rather than replace it.
        return -1;
    case Stdout::terminal:
        return open_terminal(master);
    case Stdout::discarded:
        return open("/dev/null", O_WRONLY | O_CLOEXEC);
    case Stdout::full:
        return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Stdout::full_pipe:
        if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("pipe failed");
        {
            char filler[4096];
            memset(filler, FULL_PIPE_FILLER, sizeof filler);
            // Non-blocking writes of 4096 bytes until the pipe refuses one; the single-byte loop
            // then takes up the room that is left.
            while (write(pipe_ends[1], filler, sizeof filler) > 0) {
            }
            char byte = FULL_PIPE_FILLER; // down to the last byte of room
            while (write(pipe_ends[1], &byte, 1) == 1) {
            }
        }
        // Blocking again for the tool's writes.
        fcntl(pipe_ends[1], F_SETFL, 0);
        // F_SETFL 0 clears every status flag, O_NONBLOCK among them. The read end, stored in
        // *master, is read by finish later.
        fcntl(pipe_ends[0], F_SETFL, 0);
        *master = pipe_ends[0];
        return pipe_ends[1];
    case Stdout::reader_gone:
    case Stdout::reader_gone_ignored:
        // The reader is gone before the tool starts: every write fails.
        if (pipe2(pipe_ends, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // With the read end closed, the tool's first write meets EPIPE, or SIGPIPE when the signal
        // is at its default.
        close(pipe_ends[0]);
        return pipe_ends[1];
    }
    return -1;
}

ToolProcess SimulatedSystem::start_program(const std::string &path,
                                           const std::vector<std::string> &args,
                                           const std::vector<std::string> &extra_env,
                                           Stdout mode) const
{
    // Not inherited by the tools started after this one.
    char out_path[] = "/tmp/keltools-out-XXXXXX";
    char err_path[] = "/tmp/keltools-err-XXXXXX";
    int out = mkostemp(out_path, O_CLOEXEC);
    int err = mkostemp(err_path, O_CLOEXEC);
    if (out < 0 || err < 0)
        throw std::runtime_error("mkstemp failed");
    // Unlinked at once: only the descriptors keep the files alive, and nothing is left in /tmp
    // once they are closed.
    unlink(out_path);
    unlink(err_path);

    // This system's folder and a few variables of the test's own, each
    // replaced by an extra_env entry of the same name.
    std::vector<std::string> env = {"KELSIM_DIR=" + dir_, "PATH=/usr/bin:/bin"};
    for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LLVM_PROFILE_FILE", "HOME",
                             "TMPDIR"}) {
        if (const char *value = getenv(keep))
            env.push_back(std::string(keep) + "=" + value);
    }
    for (const std::string &extra : extra_env) {
        // The name keeps its '=', so "KELSIM_DIR=/other" removes the default "KELSIM_DIR=..."
        // entry but leaves a variable such as "KELSIM_DIRX=" alone.
        std::string name = extra.substr(0, extra.find('=') + 1);
        for (auto e = env.begin(); e != env.end();)
            e = e->rfind(name, 0) == 0 ? env.erase(e) : e + 1;
        env.push_back(extra);
    }

    // The pointers point into path and args, which outlive the execve in the child. Both arrays
    // end with the nullptr that execve requires.
    std::vector<char *> argv = {const_cast<char *>(path.c_str())};
    argv.reserve(args.size() + 2);
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    envp.reserve(env.size() + 1);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int master = -1;
    int tool_out = stdout_for(mode, out, &master);
    // Outside captured mode the capture file is not used. out becomes the master or pipe end to
    // read, or -1, and finish then reports empty output.
    if (mode != Stdout::captured) {
        close(out);
        out = master;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 does not copy O_CLOEXEC, so descriptor 1 survives execve while the original
        // descriptor is closed by it.
        if (tool_out >= 0)
            dup2(tool_out, STDOUT_FILENO);
        else
            close(STDOUT_FILENO);
        if (mode == Stdout::all_closed) {
            close(STDIN_FILENO);
            close(STDERR_FILENO);
        } else {
            // Standard error always goes to the unlinked err file, except in all_closed mode.
            // Standard input is inherited from the test in every mode but all_closed.
            dup2(err, STDERR_FILENO);
        }
        // As a shell starts a command: every signal at its default, none
        // blocked, whatever this test program set up; an ignored SIGPIPE
        // only when the case asks for it (kept across execve).
        for (int sig = 1; sig < NSIG; sig++)
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (mode == Stdout::reader_gone_ignored)
            signal(SIGPIPE, SIG_IGN);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; finish then reports status 127. _exit skips this
        // program's atexit handlers.
        _exit(127);
    }
    // The parent closes its copy of the tool's end, so a terminal read ends once the tool's last
    // copy is closed. In captured mode tool_out is the file still to be read, so it stays open.
    if (tool_out >= 0 && tool_out != out)
        close(tool_out);
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // A full pipe is flagged as a terminal too, so finish reads it while the tool runs instead of
    // after it ends.
    ToolProcess p(pid, out, err, mode == Stdout::terminal || mode == Stdout::full_pipe);
    if (mode == Stdout::full_pipe)
        p.read_after_ms = 300;
    return p;
}

ToolProcess::ToolProcess(ToolProcess &&other) noexcept
    : pid(other.pid), out(other.out), err(other.err), terminal(other.terminal),
      read_after_ms(other.read_after_ms)
{
    // A moved-from object holds -1s, so its destructor neither kills the process nor closes the
    // descriptors that now belong to the new object.
    other.pid = -1;
    other.out = -1;
    other.err = -1;
}

ToolProcess::~ToolProcess()
{
    // A pid above 0 means finish never reaped it; SIGKILL and then waitpid leave no zombie behind.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out >= 0)
        close(out);
    if (err >= 0)
        close(err);
}

// Under ThreadSanitizer a process takes a few tenths of a second to start
// and to end, outside the tool's own deadlines; the bounds of a run,
// taken from outside, allow for it there.
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifdef UNDER_THREAD_SANITIZER
// Added only to the upper bound in check_fault_cases; the lower bound stays as the case gives it.
static const double START_AND_EXIT_SLACK = 0.5;
#else
static const double START_AND_EXIT_SLACK = 0.0;
#endif

// A sanitizer's report in what a tool said is a failure of the test,
// whether or not the test looks at standard error.
static void no_sanitizer_report(const ToolRun &r)
{
    for (const char *report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                               "runtime error: "}) {
        // ADD_FAILURE does not stop the test, and each marker found adds its own failure.
        if (r.err.find(report) != std::string::npos)
            ADD_FAILURE() << "process " << r.pid << " reported: " << r.err;
    }
}

ToolRun finish(ToolProcess &p)
{
    int status = 0;
    ToolRun r;
    // A terminal holds little: it is read while the tool writes, until the tool is gone.
    if (p.read_after_ms > 0)
        usleep((useconds_t)p.read_after_ms * 1000);
    // Reading before waitpid matters: a tool blocked writing to a full terminal or pipe would
    // never end while it waited for its reader.
    if (p.terminal)
        r.out = read_terminal(p.out);
    waitpid(p.pid, &status, 0);
    r.ended = monotonic_now();
    r.pid = p.pid;
    // Exit 3 gives 3; an end by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!p.terminal)
        r.out = p.out >= 0 ? read_whole_file(p.out) : "";
    r.err = read_whole_file(p.err);
    // A pid of -1 stops the destructor from killing a process that was already reaped.
    p.pid = -1;
    no_sanitizer_report(r);
    return r;
}

std::vector<ToolRun> finish_all(std::vector<ToolProcess> &started)
{
    std::vector<ToolRun> runs(started.size());
    for (size_t left = started.size(); left > 0; left--) {
        int status = 0;
        // Processes are reaped in the order they end, so each ended time is taken at that
        // process's own exit, not after the processes ahead of it in the list.
        pid_t pid = waitpid(-1, &status, 0);
        double ended = monotonic_now();
        for (size_t i = 0; i < started.size(); i++) {
            if (started[i].pid != pid)
                continue;
            ToolProcess &p = started[i];
            // runs[i] pairs with started[i], so the results keep the start order, whatever order
            // the processes end in.
            ToolRun &r = runs[i];
            r.ended = ended;
            r.pid = pid;
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // What a terminal holds, read after the end: a few kilobytes at most.
            r.out = p.terminal ? read_terminal(p.out) : p.out >= 0 ? read_whole_file(p.out) : "";
            r.err = read_whole_file(p.err);
            p.pid = -1;
            no_sanitizer_report(r);
        }
    }
    return runs;
}

void check_fault_cases(const SimulatedSystem &sim, const std::string &tool,
                       const std::vector<FaultCase> &cases)
{
    std::vector<ToolProcess> started;
    std::vector<double> start_times;
    for (const FaultCase &c : cases) {
        std::vector<std::string> env = c.env;
        std::string faults = "KELSIM_FAULTS=file-at-load";
        for (auto e = env.begin(); e != env.end(); ++e) {
            if (e->rfind("KELSIM_FAULTS=", 0) == 0) {
                // A case's own faults keep their place with file-at-load added:
                // "KELSIM_FAULTS=heartbeat=50" becomes "KELSIM_FAULTS=heartbeat=50,file-at-load".
                // The break is needed because erase invalidates e.
                faults = *e + ",file-at-load";
                env.erase(e);
                break;
            }
        }
        env.push_back(faults);
        // Taken before start, so took includes the process's start-up. Every case is started
        // before any is waited for, so the cases run at once.
        start_times.push_back(monotonic_now());
        started.push_back(sim.start(tool, c.args, env, c.out));
    }
    std::vector<ToolRun> runs = finish_all(started);
    for (size_t i = 0; i < cases.size(); i++) {
        const FaultCase &c = cases[i];
        const ToolRun &r = runs[i];
        double took = r.ended - start_times[i];
        EXPECT_EQ(r.status, c.status) << c.what;
        // A prefix case compares only the first expect_out.size() bytes; output shorter than that
        // is compared whole.
        std::string out = c.out_is_prefix ? r.out.substr(0, c.expect_out.size()) : r.out;
        // Output is checked only when captured; in the other modes r.out is empty, or holds what a
        // terminal or pipe received.
        if (c.out == Stdout::captured) {
            EXPECT_EQ(out, c.expect_out) << c.what;
        }
        EXPECT_EQ(r.err, c.expect_err) << c.what;
        EXPECT_GE(took, c.min_seconds) << c.what;
        EXPECT_LE(took, c.max_seconds + START_AND_EXIT_SLACK) << c.what;
    }

    std::ifstream log(sim.dir() + "/library.log");
    std::string line;
    size_t lines = 0;
    while (std::getline(log, line)) {
        const std::string loaded = "libzun.so: loaded, log on descriptor ";
        // ASSERT stops the test at the first line that is not the library's, before its number is
        // parsed.
        ASSERT_EQ(line.rfind(loaded, 0), 0u) << "not the library's: " << line;
        // The number after the prefix is the descriptor the library logged on; it must not be 0, 1
        // or 2, which belong to the tool.
        EXPECT_GT(strtol(line.c_str() + loaded.size(), nullptr, 10), 2) << "a standard descriptor was lent";
        lines++;
    }
    // Each case's run adds one line, so a run that never loaded the library, or loaded it twice,
    // shows up in the count.
    EXPECT_EQ(lines, cases.size()) << "one line from each run";
}
