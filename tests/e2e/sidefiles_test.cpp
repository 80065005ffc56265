// The side files in a directory that other users share, tried as a hostile
// neighbour would: what the run makes is its own, what it finds is left alone.

#include "tests/e2e/e2e_support.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs a shell command in the current directory as the unprivileged user;
// its exit status.
int asNobody(const std::string& command) {
    std::string line = "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '" + command + "' 2>/dev/null";
    int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A lock on `name` taken by a process of its own, as `uid` (65534 is the
// unprivileged user), held until the holder goes.
class LockHolder {
public:
    LockHolder(const char* name, short type, uid_t uid) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);
            char ok = '0';
            if (uid == 0 || (::setgid(65534) == 0 && ::setuid(uid) == 0)) {
                int fd = ::open(name, type == F_RDLCK ? O_RDONLY : O_RDWR);
                struct flock fl {};
                fl.l_type = type;
                fl.l_whence = SEEK_SET;
                if (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ok = '1';
            }
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(release_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char ok = '0';
        locked = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(release_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool locked = false;

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class SideFileSafety : public TerminalRunTest {
protected:
    void SetUp() override {
        TerminalRunTest::SetUp();
        if (::getuid() != 0) GTEST_SKIP() << "another user's steps need root";
    }

    // A directory that everybody may write, as a shared one is.
    void share(mode_t mode = 0777) {
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        ASSERT_EQ(::chmod("doc.txt", 0644), 0);
    }
};

TEST_F(SideFileSafety, WhatStandsInTheWayIsRefusedAndLeftAlone) {
    struct Case {
        std::string label, name;
        void (*plant)(const char* name);
        std::string reason;
    };
    auto othersFile = [](const char* n) { EXPECT_EQ(asNobody(std::string("umask 0; : > ") + n), 0); };
    const Case cases[] = {
        {"another user's file", "VSLFRONT.TMP", othersFile, "belongs to another user; it is left alone."},
        {"another user's file", "VSLBACK.TMP", othersFile, "belongs to another user; it is left alone."},
        {"a FIFO", "VSLBACK.TMP", [](const char* n) { EXPECT_EQ(::mkfifo(n, 0600), 0); },
         "is not a plain file; it is left alone."},
        {"a hard link", "VSLFRONT.TMP", [](const char* n) { EXPECT_EQ(::link("victim.txt", n), 0); },
         "has another name (a hard link); it is left alone."},
        {"a symbolic link", "VSLFRONT.TMP", [](const char* n) { EXPECT_EQ(::symlink("victim.txt", n), 0); },
         "is a symbolic link; it is left alone."},
    };
    writeFile("doc.txt", "front\n\fback\n");
    share();
    for (const Case& c : cases) {
        std::string label = c.label + " as " + c.name;
        writeFile("victim.txt", "precious");
        ::chmod("victim.txt", 0666);
        c.plant(c.name.c_str());
        struct stat before {};
        ASSERT_EQ(::lstat(c.name.c_str(), &before), 0) << label;
        Headless h = runHeadless({"doc.txt"});
        EXPECT_NE(h.out.find("Error creating " + c.name + " file.\n" + c.name + " " + c.reason), std::string::npos)
            << label << "\n" << h.out;
        EXPECT_FALSE(fileExists("out.prn")) << label;
        struct stat after {};
        ASSERT_EQ(::lstat(c.name.c_str(), &after), 0) << label;
        EXPECT_EQ(after.st_ino, before.st_ino) << label;
        EXPECT_EQ(after.st_size, before.st_size) << label;
        EXPECT_EQ(readFile("victim.txt"), "precious") << label;
        ::unlink(c.name.c_str());
        expectNoSideFiles(label);
    }
}

TEST_F(SideFileSafety, AnotherUserCanNeitherReadTheJobNorChangeWhatIsPrinted) {
    writeFile("doc.txt", "front one\n\fback one\n\ffront two\n");
    share();
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    for (const char* name : {"VSLFRONT.TMP", "VSLBACK.TMP", "VSLRFRNT.TMP"}) {
        struct stat st {};
        ASSERT_EQ(::stat(name, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        EXPECT_NE(asNobody(std::string("cat ") + name), 0) << name;
        EXPECT_NE(asNobody(std::string("echo evil >> ") + name), 0) << name;
    }
    // What the directory lets anybody do: take the names away and put
    // links to files of their own in their place.
    ASSERT_EQ(asNobody("echo evil > evil.txt && ln -sf evil.txt VSLRFRNT.TMP && rm -f VSLFRONT.TMP"), 0);
    run->send("k");
    ASSERT_EQ(run->wait(), 0);
    EXPECT_EQ(printed(), "back one\n\r\f\f" "front two\n\r\f" "front one\n\r\f");
    // The link is not the run's to delete.
    std::string target(64, '\0');
    ssize_t n = ::readlink("VSLRFRNT.TMP", target.data(), target.size());
    EXPECT_EQ(target.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), "evil.txt");
    ::unlink("VSLRFRNT.TMP");
    expectGivenBack(*run);
}

TEST_F(SideFileSafety, TheEmergencyPathDeletesOnlyWhatTheRunMade) {
    writeFile("doc.txt", "front\n\fback\n");
    share();
    auto run = start({"-h0", "doc.txt"}, {"VERSALO_LPT1=out.prn"});
    ASSERT_TRUE(run->waitForText(kPrompt));
    ASSERT_EQ(asNobody("echo mine > mine.txt && mv -f mine.txt VSLBACK.TMP"), 0);
    run->signal(SIGSEGV);
    EXPECT_EQ(run->wait(), 128 + SIGSEGV);
    EXPECT_EQ(readFile("VSLBACK.TMP"), "mine\n");
    EXPECT_FALSE(fileExists("VSLFRONT.TMP"));
    EXPECT_FALSE(fileExists("VSLRFRNT.TMP"));
    ::unlink("VSLBACK.TMP");
}

TEST_F(SideFileSafety, ALeftoverOfAnEarlierRunIsReplacedAndNeverReadAsInput) {
    // As a run killed at the prompt leaves them, open to all; a wildcard
    // then lists them with the input.
    writeFile("doc.txt", "front\n\fback\n");
    for (const char* name : {"VSLFRONT.TMP", "VSLBACK.TMP", "VSLRFRNT.TMP"}) {
        writeFile(name, "stale pages\r\n\f");
        ASSERT_EQ(::chmod(name, 0666), 0);
    }
    Headless h = runHeadless({"-h0", "-ob", "*"});
    expectClosing(h, "VSLBACK.TMP: skipped, it is one of this run's own side files.");
    EXPECT_NE(h.out.find("VSLFRONT.TMP: skipped"), std::string::npos) << h.out;
    // Not made for a run that prints no fronts, and no input either.
    EXPECT_NE(h.out.find("VSLRFRNT.TMP: skipped"), std::string::npos) << h.out;
    EXPECT_EQ(printed(), "back\n\r\f");
}

TEST_F(SideFileSafety, APrinterThatIsASideFileIsRefused) {
    writeFile("doc.txt", "front\n\fback\n");
    for (const char* name : {"VSLBACK.TMP", "VSLFRONT.TMP"}) {
        Headless h = runHeadless({"-ob", "doc.txt"}, {std::string("VERSALO_LPT1=") + name});
        expectRefused(h, std::string("Cannot open ") + name + ": it is one of this run's own side files", name);
    }
}

TEST_F(SideFileSafety, APrinterFileThatIsMadeIsTheUsersAlone) {
    writeFile("doc.txt", "front\n\fback\n");
    share();
    Headless h = runHeadless({"-ob", "-h0", "doc.txt"}, {"VERSALO_LPT1=new.prn"});
    expectClosing(h, "");
    struct stat st {};
    ASSERT_EQ(::stat("new.prn", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(asNobody("cat new.prn"), 0);
    EXPECT_EQ(readFile("new.prn"), "back\n\r\f");
}

TEST_F(SideFileSafety, OnlyAnotherRunStopsARun) {
    writeFile("doc.txt", "front\n\fback\n");
    // Another program's lock on the directory is none of our business.
    int dirLock = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(dirLock, LOCK_EX), 0);
    Headless locked = runHeadless({"-h0", "-ob", "doc.txt"});
    expectClosing(locked, "", "directory locked");
    EXPECT_EQ(printed(), "back\n\r\f");
    ::close(dirLock);
    // Nor is a directory that may be written but not read.
    ::unlink("out.prn");
    share(0733);
    Headless unreadable = runHeadless({"-h0", "-ob", "doc.txt"}, {}, true);
    ::chmod(dir.c_str(), 0700);
    expectClosing(unreadable, "", "directory unreadable");
    EXPECT_EQ(printed(), "back\n\r\f");
}

TEST_F(SideFileSafety, AReversalThatCannotBeMadeCostsOnlyTheFronts) {
    struct Case {
        std::vector<std::string> args;
        std::string printed;
        bool frontsLost; // else the run does not need the reversal, and says nothing of it
    };
    const Case cases[] = {
        {{}, "back\n\r\f", true},
        {{"-of"}, "", true},
        {{"-ob"}, "back\n\r\f", false},
        {{"-n", "-of"}, "front\n\r\f", false},
    };
    writeFile("doc.txt", "front\n\fback\n");
    ASSERT_EQ(::mkfifo("VSLRFRNT.TMP", 0600), 0);
    for (const Case& c : cases) {
        std::string label = c.args.empty() ? "both sides" : c.args.back();
        writeFile("out.prn", "");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-h0", "doc.txt"});
        Headless h = runHeadless(args);
        std::string told = c.frontsLost ? "Error opening VSLRFRNT.TMP file." : "VSLRFRNT.TMP";
        EXPECT_EQ(h.out.find(told) != std::string::npos, c.frontsLost) << label << h.out;
        bool lost = h.out.find("Fronts not printed") != std::string::npos;
        EXPECT_EQ(lost, c.frontsLost) << label << h.out;
        EXPECT_EQ(printed(), c.printed) << label;
        // The name it could not use is not its to delete.
        struct stat st {};
        EXPECT_TRUE(::lstat("VSLRFRNT.TMP", &st) == 0 && S_ISFIFO(st.st_mode)) << label;
    }
}

TEST_F(SideFileSafety, ALockThatNoRunCanHoldStopsNoRun) {
    // A run takes only write locks. Where the mode stays what the mount
    // says, or before a new file has the run's mode, a write lock on a
    // leftover of this user's cannot be told from a run's; another user
    // cannot write-lock a file that is not open to them for writing.
    struct Case {
        std::string label;
        mode_t mode;
        short type;
        uid_t holder;
        bool turnedAway;
    };
    const Case cases[] = {
        {"another user's read lock on a leftover open to all", 0644, F_RDLCK, 65534, false},
        {"this user's write lock on a leftover open to all", 0644, F_WRLCK, 0, true},
        {"this user's write lock on a file of mode 0400", 0400, F_WRLCK, 0, true},
        {"this user's read lock on a leftover of mode 0600", 0600, F_RDLCK, 0, false},
    };
    writeFile("doc.txt", "front\n\fback\n");
    share(01777);
    for (const Case& c : cases) {
        ::unlink("out.prn");
        writeFile("VSLFRONT.TMP", "");
        ASSERT_EQ(::chmod("VSLFRONT.TMP", c.mode), 0) << c.label;
        struct stat before {};
        ASSERT_EQ(::stat("VSLFRONT.TMP", &before), 0) << c.label;
        LockHolder holder("VSLFRONT.TMP", c.type, c.holder);
        ASSERT_TRUE(holder.locked) << c.label;
        Headless h = runHeadless({"-h0", "-ob", "doc.txt"});
        bool refused = h.out.find("Another VERSALO run is using the side files in this directory.") != std::string::npos;
        EXPECT_EQ(refused, c.turnedAway) << c.label << "\n" << h.out;
        if (c.turnedAway) {
            struct stat after {};
            EXPECT_TRUE(::stat("VSLFRONT.TMP", &after) == 0 && after.st_ino == before.st_ino) << c.label;
            EXPECT_FALSE(fileExists("out.prn")) << c.label;
            ::unlink("VSLFRONT.TMP");
        } else {
            expectClosing(h, "", c.label);
            EXPECT_EQ(printed(), "back\n\r\f") << c.label;
        }
    }
}

} // namespace
