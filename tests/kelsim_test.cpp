// SPDX-License-Identifier: MIT
// The stand-in runtime under load and against hostile or broken state:
// concurrent changes lose nothing, planted symlinks and FIFOs are refused
// without anything outside the state folder changing or anything
// blocking, any name is stored, and every failure says what went wrong.
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file outside the state folder that no refused write may touch.
struct Victim {
    std::string path;
    Victim()
    {
        char name[] = "/tmp/keltools-victim-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path = name;
        write_file(path, "untouched\n");
    }
    ~Victim()
    {
        unlink(path.c_str());
    }
    bool untouched() const
    {
        return read_file(path) == "untouched\n";
    }
};

std::string show_line(const std::string &domain, const std::string &options = "")
{
    return "  " + quoted(domain) + options + "\n";
}

TEST(KelsimConcurrency, ParallelOptionChangesAreAllKept)
{
    SimulatedSystem sim;
    sim.domain({"DOM", "base", "1"});
    std::vector<ToolProcess> started;
    for (int i = 0; i < 200; i++) {
        std::string n = std::to_string(i);
        started.push_back(sim.start("tunedomain", {"DOM", "opt" + n, "val" + n}));
    }
    for (ToolProcess &p : started)
        EXPECT_EQ(finish(p).status, 0);
    std::string shown = sim.show();
    EXPECT_NE(shown.find("\"base\"=\"1\""), std::string::npos);
    for (int i = 0; i < 200; i++) {
        std::string n = std::to_string(i);
        EXPECT_NE(shown.find("\"opt" + n + "\"=\"val" + n + "\""), std::string::npos) << n;
    }
}

TEST(KelsimConcurrency, AKilledDomainStaysKilled)
{
    SimulatedSystem sim;
    std::vector<ToolProcess> started;
    for (int i = 0; i < 40; i++) {
        std::string dom = "DOM" + std::to_string(i);
        sim.domain({dom, "base", "1"});
        started.push_back(sim.start("tunedomain", {dom, "opt", "val"}));
        started.push_back(sim.start("haltdomain", {dom}));
    }
    for (ToolProcess &p : started)
        EXPECT_EQ(finish(p).status, 0);
    EXPECT_EQ(sim.show(), "domains:\nobject sets:\nname server debug: off\n");
}

TEST(KelsimConcurrency, ParallelSetsAllSucceedAndLeaveOneWholeList)
{
    SimulatedSystem sim;
    std::vector<ToolProcess> started;
    for (int i = 0; i < 20; i++) {
        std::string n = std::to_string(i);
        started.push_back(sim.start("kelsim", {"set", "SET", "a" + n, "b" + n, "c" + n}));
    }
    for (ToolProcess &p : started) {
        ToolRun r = finish(p);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    std::set<std::string> whole;
    for (int i = 0; i < 20; i++) {
        std::string n = std::to_string(i);
        whole.insert("domains:\nobject sets:\n  \"SET\": \"a" + n + "\" \"b" + n + "\" \"c" + n +
                     "\"\nname server debug: off\n");
    }
    EXPECT_EQ(whole.count(sim.show()), 1u) << sim.show();
}

TEST(KelsimSafety, PlantedSymlinksAreRefusedAndChangeNothingOutside)
{
    struct Case {
        const char *planted; // where the symlink goes, relative to the state folder
        const char *tool;
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {"journal", "haltdomain", {"DOM"}, "journal: a symbolic link; refused"},
        {"journal", "nametrace", {"1"}, "journal: a symbolic link; refused"},
        {"domains/@DOM", "tunedomain", {"DOM", "opt", "val"}, "@DOM: a symbolic link; refused"},
        {"domains/@DOM", "kelsim", {"show"}, "@DOM: a symbolic link; refused"},
        {"nameserver-debug", "kelsim", {"show"}, "nameserver-debug: a symbolic link; refused"},
        {"lock", "tunedomain", {"DOM", "opt", "val"}, "lock: a symbolic link; refused"},
        {"domains", "kelsim", {"show"}, "domains: a symbolic link, not a folder; refused"},
    };
    for (const Case &c : cases) {
        SimulatedSystem sim;
        Victim victim;
        std::string planted = sim.dir() + "/" + c.planted;
        unlink(planted.c_str());
        rmdir(planted.c_str());
        ASSERT_EQ(symlink(victim.path.c_str(), planted.c_str()), 0);
        ToolRun r = sim.run(c.tool, c.args);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.planted << ": " << r.err;
        EXPECT_EQ(r.err.rfind("kelsim: ", 0), 0u) << r.err;
        EXPECT_TRUE(victim.untouched()) << c.planted;
    }

    // The names that writers once shared are never written through.
    SimulatedSystem sim;
    Victim victim;
    sim.domain({"DOM"});
    for (const char *old : {"domains/@DOM.new", "nameserver-debug.new"})
        ASSERT_EQ(symlink(victim.path.c_str(), (sim.dir() + "/" + old).c_str()), 0);
    EXPECT_EQ(sim.run("tunedomain", {"DOM", "opt", "val"}).err, "");
    EXPECT_EQ(sim.run("nametrace", {"1"}).err, "");
    // A file of another name in the state's root: init leaves the folder alone.
    EXPECT_EQ(sim.run("kelsim", {"init"}).err,
              "kelsim: " + sim.dir() +
                  ": holds what is not the state's: \"nameserver-debug.new\"; nothing was removed\n");
    EXPECT_TRUE(victim.untouched());
}

TEST(KelsimSafety, TheStateFolderItselfMustBePrivate)
{
    SimulatedSystem sim;
    std::string link = sim.dir() + "-link";
    ASSERT_EQ(symlink(sim.dir().c_str(), link.c_str()), 0);
    // However it is spelt, the folder is reached through the link.
    std::string relative = std::filesystem::path(link).lexically_relative(std::filesystem::current_path()).string();
    for (const std::string &dir : {link, link + "/", link + "/.", link + "//.", link + "/./",
                                   sim.dir() + "/../" + std::filesystem::path(link).filename().string(),
                                   relative, relative + "/."}) {
        ToolRun r = sim.run("kelsim", {"domain", "DOM"}, {"KELSIM_DIR=" + dir});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kelsim: " + link + ": a symbolic link, not a folder; refused\n");
        r = sim.run("haltdomain", {"DOM"}, {"KELSIM_DIR=" + dir});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find("a symbolic link"), std::string::npos) << dir;
        EXPECT_EQ(sim.run("kelsim", {"path"}, {"KELSIM_DIR=" + dir}).out, link + "\n") << dir;
    }
    // A link on the way to the folder is not the folder: ".." leaves where the link leads.
    std::filesystem::create_directory(sim.dir() + "/sub");
    std::string via = link + "/sub/..";
    EXPECT_EQ(sim.run("kelsim", {"path"}, {"KELSIM_DIR=" + via}).out, sim.dir() + "\n");
    EXPECT_EQ(sim.run("kelsim", {"show"}, {"KELSIM_DIR=" + via}).status, 0);
    unlink(link.c_str());
    EXPECT_TRUE(sim.journal().empty()) << "nothing journalled through a link";

    chmod(sim.dir().c_str(), 0777);
    ToolRun r = sim.run("kelsim", {"show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kelsim: " + sim.dir() +
                  ": writable by group or others; chmod go-w it or use another folder\n");
    EXPECT_NE(sim.run("tunedomain", {"DOM", "o", "v"}).err.find("writable by group or others"),
              std::string::npos);
    EXPECT_FALSE(sim.run("haltdomain", {"DOM"}).err.empty());
    chmod(sim.dir().c_str(), 0700);
    EXPECT_TRUE(sim.journal().empty()) << "nothing journalled in a refused folder";
}

// Every folder and link on the way to the state folder is checked, not
// only the last: another user who can write to a folder on the way, or
// who owns a link on it, could otherwise point someone's tools at that
// person's real state.
TEST(KelsimSafety, EveryFolderAndLinkOnTheWayIsChecked)
{
    const bool root = geteuid() == 0;
    const int other = 65534; // another user: nobody
    struct Case {
        const char *what;
        bool needs_root;
        // "d MODE PATH", "D MODE PATH" (another user's), "f MODE PATH" (a file),
        // "l TARGET PATH", "L TARGET PATH" (another user's)
        std::vector<std::string> layout;
        const char *state;               // KELSIM_DIR, below the base
        const char *walked;              // what kelsim path prints, below the base
        const char *refusal;             // the component and why; "" when accepted
    };
    const Case cases[] = {
        {"a folder others may write", false, {"d 0777 pub"}, "pub/state", "pub",
         "a folder on the way that others may write, without the sticky bit; refused"},
        {"a folder its group may write", false, {"d 0770 pub"}, "pub/state", "pub",
         "a folder on the way that others may write, without the sticky bit; refused"},
        {"a sticky folder others may write", false, {"d 01777 pub"}, "pub/state", "pub/state", ""},
        {"a folder of another user", true, {"D 0755 theirs"}, "theirs/state", "theirs",
         "a folder on the way owned by another user (uid 65534); refused"},
        {"a link of the user's", false, {"d 0700 real", "l real link"}, "link/state", "real/state", ""},
        {"a link of the user's, then ..", false, {"d 0700 real", "d 0700 real/sub", "l real/sub link"},
         "link/../state", "real/state", ""},
        {"a link of another user in a sticky folder", true,
         {"d 01777 pub", "d 0700 victim", "L ../victim pub/scratch"}, "pub/scratch/state", "pub/scratch",
         "a symbolic link of another user (uid 65534) on the way; not followed"},
        {"a link of the user's into a folder others may write", false, {"d 0777 pub", "l pub link"},
         "link/state", "pub", "a folder on the way that others may write, without the sticky bit; refused"},
        {"a link that leads to itself", false, {"l loop loop"}, "loop/state", "loop",
         "too many symbolic links on the way"},
        {"a file on the way", false, {"f 0600 file"}, "file/state", "file", "not a folder"},
        {"a sticky folder others may write, reached by ..", false, {"d 01777 pub", "d 0700 pub/sub"},
         "pub/sub/..", "pub", "writable by group or others; chmod go-w it or use another folder"},
    };
    for (const Case &c : cases) {
        if (c.needs_root && !root)
            continue; // another user's files need root; the other cases still run
        SimulatedSystem sim;
        const std::string base = sim.dir() + "/base";
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        for (const std::string &item : c.layout) {
            std::istringstream words(item);
            std::string kind, arg, path;
            words >> kind >> arg >> path;
            path = base + "/" + path;
            if (kind == "f") {
                write_file(path, "");
            } else if (kind == "d" || kind == "D") {
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
                ASSERT_EQ(chmod(path.c_str(), (mode_t)std::stoul(arg, nullptr, 8)), 0);
                if (kind == "D") {
                    ASSERT_EQ(chown(path.c_str(), other, other), 0);
                }
            } else {
                ASSERT_EQ(symlink(arg.c_str(), path.c_str()), 0) << path;
                if (kind == "L") {
                    ASSERT_EQ(lchown(path.c_str(), other, other), 0);
                }
            }
        }
        const std::vector<std::string> env = {"KELSIM_DIR=" + base + "/" + c.state};
        const std::string refusal = c.refusal[0] == '\0' ? "" : "kelsim: " + base + "/" + c.walked + ": " + c.refusal + "\n";
        ToolRun init = sim.run("kelsim", {"init"}, env);
        EXPECT_EQ(init.err, refusal) << c.what;
        EXPECT_EQ(init.status, refusal.empty() ? 0 : 1) << c.what;
        ToolRun path = sim.run("kelsim", {"path"}, env);
        EXPECT_EQ(path.out, base + "/" + c.walked + "\n") << c.what;
        EXPECT_EQ(path.status, refusal.empty() ? 0 : 1) << c.what;
        // The tools behave as with a library that cannot reach its system.
        ToolRun halt = sim.run("haltdomain", {"PROD"}, env);
        EXPECT_EQ(halt.status, 0) << c.what;
        EXPECT_EQ(halt.err, refusal) << c.what;
        if (!refusal.empty()) {
            // Nothing was made, read or written beyond the refused component.
            EXPECT_NE(access((base + "/victim/kelsim-state").c_str(), F_OK), 0) << c.what;
            for (const char *made : {"pub/state", "theirs/state", "victim/state", "real/state"})
                EXPECT_NE(access((base + "/" + made).c_str(), F_OK), 0) << c.what << ": " << made;
        }
    }
}

// A folder missing on the way: init cannot make it, the others say where
// the state would be.
TEST(KelsimSafety, AFolderMissingOnTheWayIsSaid)
{
    SimulatedSystem sim;
    const std::string missing = sim.dir() + "/missing/state";
    ToolRun r = sim.run("kelsim", {"init"}, {"KELSIM_DIR=" + missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelsim: " + sim.dir() + "/missing: No such file or directory\n");
    r = sim.run("kelsim", {"path"}, {"KELSIM_DIR=" + missing + "/../x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, missing + "/../x\n");
}

// Someone's real state behind another user's link in a shared folder is
// never touched through it.
TEST(KelsimSafety, AnotherUsersLinkCannotReachSomeonesState)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root to make";
    SimulatedSystem victim;
    victim.domain({"PROD"});
    const std::string before = victim.show();
    char pub[] = "/tmp/keltools-pub-XXXXXX";
    ASSERT_NE(mkdtemp(pub), nullptr);
    chmod(pub, 01777);
    const std::string scratch = std::string(pub) + "/scratch";
    ASSERT_EQ(symlink(std::filesystem::path(victim.dir()).parent_path().c_str(), scratch.c_str()), 0);
    ASSERT_EQ(lchown(scratch.c_str(), 65534, 65534), 0);
    const std::string dir =
        "KELSIM_DIR=" + scratch + "/" + std::filesystem::path(victim.dir()).filename().string();
    EXPECT_EQ(victim.run("kelsim", {"init"}, {dir}).status, 1);
    EXPECT_EQ(victim.run("haltdomain", {"PROD"}, {dir}).status, 0);
    EXPECT_EQ(victim.show(), before) << "the victim's state changed";
    EXPECT_TRUE(victim.journal().empty());
    unlink(scratch.c_str());
    rmdir(pub);
}

TEST(KelsimSafety, AFolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    SimulatedSystem sim;
    Victim victim;
    // Another user's folder, open to all, with a journal that points at our file.
    ASSERT_EQ(symlink(victim.path.c_str(), (sim.dir() + "/journal").c_str()), 0);
    ASSERT_EQ(chown(sim.dir().c_str(), 65534, 65534), 0);
    chmod(sim.dir().c_str(), 0777);
    ToolRun r = sim.run("haltdomain", {"DOM"});
    EXPECT_EQ(r.err, "kelsim: " + sim.dir() + ": owned by another user (uid 65534)\n");
    r = sim.run("tunedomain", {"DOM", "opt", "val"});
    EXPECT_NE(r.err.find("owned by another user"), std::string::npos);
    EXPECT_TRUE(victim.untouched());
    chmod(sim.dir().c_str(), 0700);
    ASSERT_EQ(chown(sim.dir().c_str(), 0, 0), 0);
}

// A process killed between writing a changed state file and renaming it
// over the old one leaves the old state, whole; the next change goes
// through as if nothing had happened.
TEST(KelsimSafety, ACrashBeforeTheRenameLeavesTheOldState)
{
    SimulatedSystem sim;
    sim.domain({"DOM", "maxload", "10"});
    sim.set({"SET", "a"});
    const std::string crash = "KELSIM_FAULTS=crash-before-rename";
    const struct {
        const char *tool;
        std::vector<std::string> args;
        const char *changed; // in kelsim show, once run without the crash
    } cases[] = {
        {"tunedomain", {"DOM", "maxload", "20"}, "\"maxload\"=\"20\""},
        {"nametrace", {"1"}, "name server debug: on"},
        {"kelsim", {"domain", "NEW", "opt", "1"}, "\"NEW\""},
        {"kelsim", {"set", "SET", "b"}, "\"SET\": \"b\""},
    };
    for (const auto &c : cases) {
        const std::string before = sim.show();
        ToolRun r = sim.run(c.tool, c.args, {crash});
        EXPECT_EQ(r.status, 128 + SIGKILL) << c.tool;
        EXPECT_EQ(sim.show(), before) << c.tool;
        r = sim.run(c.tool, c.args);
        EXPECT_EQ(r.status, 0) << c.tool << ": " << r.err;
        EXPECT_NE(sim.show().find(c.changed), std::string::npos) << c.tool << ": " << sim.show();
    }
    // The temporary files the crashes left are the state's own: init takes them.
    EXPECT_EQ(sim.run("kelsim", {"init"}).status, 0);
}

// Each line of a journal file: whole records only, one a line.
static void expect_whole_records(const std::string &journal, const std::string &what)
{
    size_t start = 0;
    while (start < journal.size()) {
        size_t end = journal.find('\n', start);
        ASSERT_NE(end, std::string::npos) << what << ": the journal does not end with a newline";
        std::string line = journal.substr(start, end - start);
        // "<seconds>.<nanoseconds> <call> ...", the stamp in digits.
        size_t dot = line.find('.');
        EXPECT_TRUE(dot != std::string::npos && dot > 0 && line.find_first_not_of("0123456789") == dot &&
                    line.size() > dot + 11 && line[dot + 10] == ' ')
            << what << ": not a whole record: " << line.substr(0, 80);
        start = end + 1;
    }
}

static std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A journal record is whole or not there: a record that the file size
// limit cuts short is taken back, without the limit's signal killing the
// tool; one that finds a record cut by a killed writer starts a line of
// its own.
TEST(KelsimJournal, RecordsAreWholeOrNotThere)
{
    SimulatedSystem sim;
    sim.domain({"DOM"});
    const std::string journal = sim.dir() + "/journal";
    const std::string big(3000, 'v');

    // A journal of 1 MiB, and a limit 100 bytes above it: room for the
    // state's file of the change, standard error and a coverage build's
    // profile, not for the change's record.
    ASSERT_EQ(sim.run("tunedomain", {"DOM", "opt", "1"}).status, 0);
    {
        std::ofstream pad(journal, std::ios::app | std::ios::binary);
        pad << "1.000000000 padding " << std::string(1 << 20, 'p') << "\n";
    }
    const std::string before = file_text(journal);
    struct rlimit limit, saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = before.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ToolProcess p = sim.start("tunedomain", {"DOM", "opt", big});
    setrlimit(RLIMIT_FSIZE, &saved);
    ToolRun r = finish(p);
    EXPECT_EQ(r.status, 0) << "the size limit's signal killed the tool";
    EXPECT_EQ(r.err, "kelsim: " + journal + ": File too large; the record was not written\n");
    EXPECT_EQ(file_text(journal), before) << "a cut record was left";
    EXPECT_NE(sim.show().find(big), std::string::npos) << "the change itself was made";

    // A writer killed in the middle of its record left no newline.
    {
        std::ofstream cut(journal, std::ios::app | std::ios::binary);
        cut << "123.000000001 kelui_change_option \"DOM\" \"op";
    }
    ASSERT_EQ(sim.run("tunedomain", {"DOM", "opt", "2"}).status, 0);
    std::string after = file_text(journal);
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_NE(after.find("\"op\n"), std::string::npos) << "the cut record does not end its own line";
    const std::string last = "kelui_change_option \"DOM\" \"opt\" \"2\"\n";
    EXPECT_EQ(after.rfind(last), after.size() - last.size());
}

// On a disk that fills up, every record is whole or not there at all.
TEST(KelsimJournal, ADiskThatFillsKeepsWholeRecords)
{
    char mount_point[] = "/tmp/keltools-tmpfs-XXXXXX";
    ASSERT_NE(mkdtemp(mount_point), nullptr);
    if (mount("tmpfs", mount_point, "tmpfs", 0, "size=64k,mode=0700") != 0) {
        int err = errno;
        rmdir(mount_point);
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << strerror(err);
    }
    SimulatedSystem sim;
    const std::string dir = std::string("KELSIM_DIR=") + mount_point + "/state";
    ASSERT_EQ(sim.run("kelsim", {"init"}, {dir}).status, 0);
    ASSERT_EQ(sim.run("kelsim", {"domain", "DOM"}, {dir}).status, 0);
    const std::string big(5000, 'v');
    bool full = false;
    for (int i = 0; i < 40 && !full; i++) {
        ToolRun r = sim.run("tunedomain", {"DOM", "opt" + std::to_string(i), big}, {dir});
        EXPECT_EQ(r.status, 0);
        full = r.err.find("No space left on device") != std::string::npos;
    }
    EXPECT_TRUE(full) << "the disk never filled";
    expect_whole_records(file_text(std::string(mount_point) + "/state/journal"), "a full disk");
    umount(mount_point);
    rmdir(mount_point);
}

// A state whose parts are broken is reported, never half used: each
// transaction needs the lock and both subfolders.
TEST(KelsimSafety, ABrokenStateIsReportedNotUsed)
{
    const struct {
        const char *what;
        const char *removed; // removed from the state, then made as made_as says
        const char *made_as; // "file", "folder" or "" (left missing)
        const char *message; // after "kelsim: <state>/"
    } cases[] = {
        {"sets is a file", "sets", "file", "sets: not a folder\n"},
        {"domains is a file", "domains", "file", "domains: not a folder\n"},
        {"sets is missing", "sets", "", ": not an initialised state folder (run kelsim init)\n"},
        {"domains is missing", "domains", "", ": not an initialised state folder (run kelsim init)\n"},
        {"the lock is a folder", "lock", "folder", "lock: Is a directory\n"},
    };
    for (const auto &c : cases) {
        SimulatedSystem sim;
        sim.domain({"DOM", "o", "1"});
        sim.set({"SET", "a"});
        const std::string part = sim.dir() + "/" + c.removed;
        std::filesystem::remove_all(part);
        if (std::string(c.made_as) == "file") {
            write_file(part, "not the state's\n");
        } else if (std::string(c.made_as) == "folder") {
            ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
        }
        std::string expected = "kelsim: " + sim.dir() + (c.message[0] == ':' ? "" : "/") + c.message;
        ToolRun r = sim.run("kelsim", {"show"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, expected) << c.what;
        r = sim.run("tunedomain", {"DOM", "o", "2"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(expected), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST(KelsimSafety, FifosAreRefusedWithoutWaiting)
{
    struct Case {
        const char *fifo;
        const char *tool;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"journal", "haltdomain", {"DOM"}},
        {"journal", "listmembers", {"NOSET"}},
        {"domains/@DOM", "kelsim", {"show"}},
        {"domains/@DOM", "tunedomain", {"DOM", "opt", "val"}},
        {"sets/@SET", "listmembers", {"SET"}},
    };
    for (const Case &c : cases) {
        SimulatedSystem sim;
        ASSERT_EQ(mkfifo((sim.dir() + "/" + c.fifo).c_str(), 0600), 0);
        double started = monotonic_now();
        // listmembers waits out its 10 s for a set it cannot read; the rest end at once.
        ToolProcess p = sim.start(c.tool, c.args);
        if (std::string(c.tool) == "listmembers") {
            usleep(300000);
            kill(p.pid, SIGTERM);
        }
        ToolRun r = finish(p);
        EXPECT_LT(r.ended - started, 2.0) << c.fifo << " " << c.tool;
        EXPECT_NE(r.err.find(std::string(c.fifo) + ": not a regular file"), std::string::npos)
            << c.fifo << " " << c.tool << ": " << r.err;
    }

    // A socket in a file's place cannot even be opened: said, not waited on.
    SimulatedSystem sim;
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string journal = sim.dir() + "/journal";
    ASSERT_LT(journal.size(), sizeof address.sun_path);
    memcpy(address.sun_path, journal.c_str(), journal.size() + 1);
    ASSERT_EQ(bind(sock, (struct sockaddr *)&address, sizeof address), 0);
    ToolRun r = sim.run("haltdomain", {"DOM"});
    close(sock);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "kelsim: " + journal + ": not a regular file (a FIFO or socket); refused\n");
}

TEST(KelsimNamesSlow, AnyNameIsStoredChangedAndKilled)
{
    std::string every_byte;
    for (int c = 1; c < 256; c++)
        every_byte += (char)c;
    const std::string names[] = {
        "",
        "/",
        "..",
        ".",
        every_byte,
        "line\nbreak",
        "%ZZ",
        "@DOM",
        ".tmp-1-0",
        std::string(250, 'n'),
        std::string(251, 'n'),
        std::string(300, 'n'),
        std::string(84, '/'),
        std::string(100000, 'x'),
    };
    for (const std::string &name : names) {
        SimulatedSystem sim;
        sim.domain({"A", "k", "a"});
        sim.domain({"A.new", "k", "b"});
        sim.domain({name, "k", "1"});
        EXPECT_EQ(sim.run("tunedomain", {name, "opt", "val"}).err, "") << name.size();
        std::string shown = sim.show();
        EXPECT_NE(shown.find(show_line(name, "  \"k\"=\"1\"  \"opt\"=\"val\"")), std::string::npos)
            << name.size() << ": " << shown.substr(0, 300);

        EXPECT_EQ(sim.run("haltdomain", {name}).err, "") << name.size();
        EXPECT_EQ(sim.show(), "domains:\n" + show_line("A", "  \"k\"=\"a\"") +
                                  show_line("A.new", "  \"k\"=\"b\"") +
                                  "object sets:\nname server debug: off\n")
            << name.size();

        sim.set({name, "one", name});
        EXPECT_EQ(sim.run("listmembers", {name}).status, 0) << name.size();
    }
}

// A name's file keeps letters, digits, '.', '_' and '-' as they are and
// writes every other byte as %XX, while that is at most 128 bytes; a
// longer form is a digest.  The bytes at each end of the kept ranges.
TEST(KelsimNames, FileNamesKeepOnlyLettersDigitsAndThreeMarks)
{
    const struct {
        std::string name, file;
    } cases[] = {
        {"azAZ09._-", "@azAZ09._-"},
        {"`{@[/:", "@%60%7B%40%5B%2F%3A"},
        {",+~ %", "@%2C%2B%7E%20%25"},
        {std::string("\x01\x7f\x80\xff", 4), "@%01%7F%80%FF"},
        {std::string(128, 'n'), "@" + std::string(128, 'n')},
        {std::string(42, '/') + "ab", "@" + [] {
             std::string f;
             for (int i = 0; i < 42; i++)
                 f += "%2F";
             return f;
         }() + "ab"},
        {std::string(129, 'n'), "#5c573315b4981e71aa25e2217d3c537e"},
        {std::string(43, '/'), "#d05c2b486243c29ce5efd06c9b5844c7"},
    };
    for (const auto &c : cases) {
        SimulatedSystem sim;
        sim.domain({c.name, "k", "v"});
        std::vector<std::string> files;
        for (const auto &entry : std::filesystem::directory_iterator(sim.dir() + "/domains"))
            files.push_back(entry.path().filename().string());
        ASSERT_EQ(files.size(), 1u) << c.file;
        // A long name's file is its digest, the same on every machine.
        EXPECT_EQ(files[0], c.file);
        // Found again by its name, whatever its file: listed, changed, killed.
        const std::string shown = ::quoted(c.name) + "  \"k\"=";
        EXPECT_NE(sim.show().find(shown + "\"v\""), std::string::npos) << c.file;
        EXPECT_EQ(sim.run("tunedomain", {c.name, "k", "w"}).status, 0);
        EXPECT_NE(sim.show().find(shown + "\"w\""), std::string::npos) << c.file;
        EXPECT_EQ(sim.run("haltdomain", {c.name}).status, 0);
        EXPECT_EQ(sim.show(), "domains:\nobject sets:\nname server debug: off\n") << c.file;
    }
}

// Where the state folder cannot be made, the reason is the system's own.
TEST(KelsimCommands, AFolderThatCannotBeMadeSaysWhy)
{
    // A pseudo file system refuses new folders even to root.
    const std::string path = "/sys/keltools-test-folder";
    errno = 0;
    if (mkdir(path.c_str(), 0700) == 0) {
        rmdir(path.c_str());
        GTEST_SKIP() << path << " could be made on this host";
    }
    const std::string why = strerror(errno);
    SimulatedSystem sim;
    ToolRun r = sim.run("kelsim", {"init"}, {"KELSIM_DIR=" + path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelsim: " + path + ": " + why + "\n");
}

TEST(KelsimCommands, EveryFailureSaysWhatWentWrong)
{
    SimulatedSystem sim;
    const std::vector<std::string> helps[] = {
        {"--help"}, {"--help", "x"}, {"domain", "D", "--help"}, {"bogus", "--help"}, {"--version", "--help"},
    };
    ToolRun r;
    for (const auto &args : helps) {
        r = sim.run("kelsim", args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out.rfind("usage: kelsim init", 0), 0u) << args[0];
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(sim.run("kelsim", {"set", "--version"}).out, "kelsim (keltools) 1.2.0\n");
    // After "--" every argument is a name.
    EXPECT_EQ(sim.run("kelsim", {"set", "S", "--", "--help", "--"}).status, 0);
    EXPECT_EQ(sim.show(), "domains:\nobject sets:\n  \"S\": \"--help\" \"--\"\nname server debug: off\n");

    const std::vector<std::string> wrong[] = {
        {}, {"bogus"}, {"init", "x"}, {"show", "x"}, {"domain"}, {"domain", "D", "opt"}, {"set"},
    };
    for (const auto &args : wrong) {
        r = sim.run("kelsim", args);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("\nusage: kelsim init"), std::string::npos) << r.err;
    }

    r = sim.run("kelsim", {"path"});
    EXPECT_EQ(r.out, sim.dir() + "\n");
    r = sim.run("kelsim", {"path"}, {"KELSIM_DIR=" + sim.dir() + "//./domains/../"});
    EXPECT_EQ(r.out, sim.dir() + "\n");

    // What names a path or a value from outside is quoted where a byte of it would act on a terminal.
    r = sim.run("kelsim", {"\x1b[2J"});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "kelsim: unknown command: \"\\033[2J\"\n");
    std::string hostile = sim.dir() + "/a\nb\x1b]0;x\a";
    r = sim.run("kelsim", {"show"}, {"KELSIM_DIR=" + hostile});
    EXPECT_EQ(r.err, "kelsim: " + ::quoted(hostile) + ": the state folder does not exist (run kelsim init)\n");
    r = sim.run("haltdomain", {"DOM"}, {"KELSIM_DIR=" + hostile, "KELSIM_FAULTS=no\x1b[2J"});
    EXPECT_EQ(r.err, "kelsim: KELSIM_FAULTS: not a fault: \"no\\033[2J\"; ignored\n"
                     "kelsim: " + ::quoted(hostile) + ": the state folder does not exist (run kelsim init)\n");

    // Printable 7-bit text is named as it is, blanks included; anything
    // else, a quote and a backslash too, is quoted.
    const struct {
        std::string suffix;
        bool quoted;
    } names[] = {
        {"a b", false}, {"~!#$%&'()*+,-.:;<=>?@[]^_`{|}", false}, {"a\"b", true}, {"a\\b", true},
        {"a\x1f" "b", true}, {"a\x7f", true}, {"caf\xc3\xa9", true}, {"a\x80", true},
    };
    for (const auto &n : names) {
        std::string dir = sim.dir() + "/" + n.suffix;
        r = sim.run("kelsim", {"show"}, {"KELSIM_DIR=" + dir});
        EXPECT_EQ(r.err, "kelsim: " + (n.quoted ? ::quoted(dir) : dir) +
                             ": the state folder does not exist (run kelsim init)\n")
            << n.suffix;
    }

    // A misspelt item stages nothing and says so, however close it comes:
    // the call runs at once and the tool ends as usual.
    sim.domain({"DOM"});
    for (const char *item : {"block=kelui_kill:-1", "block=kelui_kill:", "block=no_such_call",
                             "block=kelui_kill:12x", "block=", "block=:500", "block=kelui_kill:86400001",
                             "heartbeat=0", "heartbeat=", "callback-after=x", "callback-never=1"}) {
        r = sim.run("haltdomain", {"DOM"}, {std::string("KELSIM_FAULTS=") + item});
        EXPECT_EQ(r.status, 0) << item;
        EXPECT_EQ(r.err, "kelsim: KELSIM_FAULTS: not a fault: " + ::quoted(item) + "; ignored\n") << item;
    }
    // The well-formed ones are taken, a call's own colons included; in a
    // list, each item is read alone.
    r = sim.run("nametrace", {"1"}, {"KELSIM_FAULTS=block=ZunClient::sendCommand:59,block=kelui_kill:90"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    r = sim.run("haltdomain", {"DOM"}, {"KELSIM_FAULTS=block=kelui_kill:9 nope,heartbeat=1000"});
    EXPECT_EQ(r.err, "kelsim: KELSIM_FAULTS: not a fault: \"nope\"; ignored\n");

    // A folder that was never initialised, and one that is missing.
    char fresh[] = "/tmp/keltools-fresh-XXXXXX";
    ASSERT_NE(mkdtemp(fresh), nullptr);
    for (const char *command : {"show", "domain", "set"}) {
        r = sim.run("kelsim", {command, "NAME"}, {std::string("KELSIM_DIR=") + fresh});
        if (std::string(command) == "show")
            r = sim.run("kelsim", {command}, {std::string("KELSIM_DIR=") + fresh});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, std::string("kelsim: ") + fresh +
                             ": not an initialised state folder (run kelsim init)\n")
            << command;
    }
    std::string missing = std::string(fresh) + "/missing";
    r = sim.run("kelsim", {"set", "S"}, {"KELSIM_DIR=" + missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelsim: " + missing + ": the state folder does not exist (run kelsim init)\n");

    // init creates a missing folder privately, but not over a file where a folder belongs.
    EXPECT_EQ(sim.run("kelsim", {"init"}, {"KELSIM_DIR=" + missing}).status, 0);
    struct stat st;
    ASSERT_EQ(stat(missing.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(missing + "/domains");
    write_file(missing + "/domains", "a file\n");
    r = sim.run("kelsim", {"init"}, {"KELSIM_DIR=" + missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelsim: " + missing + "/domains: not a folder\n");
    std::filesystem::remove_all(fresh);

    // A read-only folder.
    if (geteuid() != 0) {
        chmod(sim.dir().c_str(), 0500);
        r = sim.run("kelsim", {"domain", "D"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        chmod(sim.dir().c_str(), 0700);
    }
}

TEST(KelsimCommands, OutputThatDoesNotArriveIsAFailure)
{
    SimulatedSystem sim;
    // A state bigger than any stdio buffer, so that writes fail before the last flush.
    std::vector<std::string> set = {"BIG"};
    for (int i = 0; i < 5000; i++)
        set.push_back("object" + std::to_string(i));
    sim.set(set);
    const struct {
        Stdout out;
        const char *err;
    } outs[] = {
        {Stdout::full, "kelsim: write error: No space left on device\n"},
        {Stdout::closed, "kelsim: write error: Bad file descriptor\n"},
        {Stdout::reader_gone, "kelsim: write error: Broken pipe\n"},
        {Stdout::reader_gone_ignored, "kelsim: write error: Broken pipe\n"},
    };
    for (const char *command : {"show", "path", "--help", "--version"}) {
        for (const auto &o : outs) {
            ToolRun r = sim.run("kelsim", {command}, {}, o.out);
            EXPECT_EQ(r.status, 1) << command << " " << o.err;
            EXPECT_EQ(r.err, o.err) << command;
        }
    }
}

TEST(KelsimCommands, AStateFileThatDoesNotParseIsReportedAndKept)
{
    const struct {
        const char *text;
        const char *where;
    } cases[] = {
        {"@DOM\nmaxload\t10\nnotab\n", ":3: not OPTION TAB VALUE"},
        {"@DOM\nmaxload\t%ZZ\n", ":2: a field is not %XX-encoded text"},
        {"@DOM\nmax load\t10\n", ":2: a field is not %XX-encoded text"},
        {"DOM\n", ":1: not a name line"},
        {"@DOM\nmaxload\t10", ":2: the last line has no newline"},
    };
    for (const auto &c : cases) {
        SimulatedSystem sim;
        std::string path = sim.dir() + "/domains/@DOM";
        write_file(path, c.text);
        ToolRun r = sim.run("tunedomain", {"DOM", "maxload", "20"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.rfind("kelsim: " + path + c.where, 0), 0u) << r.err;
        r = sim.run("kelsim", {"show"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("kelsim: " + path + c.where, 0), 0u) << r.err;
        EXPECT_EQ(read_file(path), c.text) << "rewritten";
    }
}

TEST(KelsimCommands, TheDefaultFolderIsPrivateToTheUser)
{
    char tmp[] = "/tmp/keltools-default-XXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    SimulatedSystem sim;
    const std::vector<std::string> env = {"KELSIM_DIR=", std::string("TMPDIR=") + tmp};
    std::string expected = std::string(tmp) + "/kelsim-" + std::to_string(getuid());
    EXPECT_EQ(sim.run("kelsim", {"path"}, env).out, expected + "\n");
    EXPECT_EQ(sim.run("kelsim", {"path"}, {"KELSIM_DIR=", "XDG_RUNTIME_DIR=/run/user/7"}).out,
              "/run/user/7/kelsim\n");
    EXPECT_EQ(sim.run("kelsim", {"init"}, env).status, 0);
    struct stat st;
    ASSERT_EQ(lstat(expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::filesystem::remove_all(tmp);
}

} // namespace

namespace
{

// Files of someone's own in a folder: what init must leave as it is.
std::map<std::string, std::string> tree(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string name = e.path().string().substr(dir.size());
        files[name] = e.is_regular_file() ? read_file(e.path().string()) : "<folder>";
    }
    return files;
}

TEST(KelsimInit, EmptiesOnlyAStateOfItsOwn)
{
    SimulatedSystem sim;
    char own[] = "/tmp/keltools-own-XXXXXX";
    ASSERT_NE(mkdtemp(own), nullptr);
    const std::string dir = own;
    for (const char *name : {"journal", "@todo", "#ideas", "lock"})
        write_file(dir + "/" + name, std::string("mine: ") + name + "\n");
    std::filesystem::create_directory(dir + "/sets");
    write_file(dir + "/sets/@plan", "@plan\nmine\n");
    const auto before = tree(dir);
    ToolRun r = sim.run("kelsim", {"init"}, {"KELSIM_DIR=" + dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelsim: " + dir +
                         ": not empty, and not a state folder of kelsim init's (no kelsim-state): it holds "
                         "\"#ideas\", \"@todo\", \"journal\", \"lock\", \"sets\"; nothing was removed\n");
    EXPECT_EQ(tree(dir), before);
    std::filesystem::remove_all(dir);

    // Its own state, emptied, but for files of someone else's in it.
    sim.domain({"DOM", "k", "v"});
    sim.set({"SET", "a"});
    EXPECT_EQ(sim.run("haltdomain", {"X"}).status, 0);
    write_file(sim.dir() + "/notes", "mine\n");
    write_file(sim.dir() + "/sets/notes", "mine\n");
    const auto marked = tree(sim.dir());
    r = sim.run("kelsim", {"init"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kelsim: " + sim.dir() +
                         ": holds what is not the state's: \"notes\", sets/\"notes\"; nothing was removed\n");
    EXPECT_EQ(tree(sim.dir()), marked);
    unlink((sim.dir() + "/notes").c_str());
    unlink((sim.dir() + "/sets/notes").c_str());
    r = sim.run("kelsim", {"init"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim.show(), "domains:\nobject sets:\nname server debug: off\n");
    EXPECT_TRUE(sim.journal().empty());
}

} // namespace
