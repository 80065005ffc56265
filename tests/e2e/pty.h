#pragma once
// Runs the real binary in a pseudo-terminal and keeps a terminal emulator's
// view of what it draws, so tests read the screen as a user would see it.

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct VTerm;

// How the program is started, beyond its arguments and environment.
struct PtyStart {
    int rows = 25;
    int cols = 80;
    // Run it as a job-control shell would, in a process group of its own
    // below a parent in the same session: in the foreground, so that Ctrl-Z
    // really stops it, or in the background, as with "&".
    bool asJob = false;
    bool background = false;
    // Run it in a session of its own, as "setsid" does: the pseudo-terminal
    // on its descriptors is then not its controlling terminal.
    bool ownSession = false;
    // Done in the child just before the program starts, as a shell's
    // redirections are (close or replace descriptors 0 to 2).
    std::function<void()> redirect;
};

class PtyRun {
public:
    PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir,
           int rows = 25, int cols = 80, bool asJob = false);
    PtyRun(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& dir,
           const PtyStart& how);
    ~PtyRun();

    void send(const std::string& keys);
    // Pumps output until the predicate holds; false on time-out or exit.
    // Unless `settle` is off it then lets the rest of the frame arrive.
    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(10),
                 bool settle = true);
    bool waitForText(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for the program to end; its exit status, or -1 on time-out.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

    std::string row(int row) const;  // 1-based, UTF-8
    // Every byte the program wrote to the terminal, as it came.
    const std::string& output() const { return output_; }
    std::string screen() const;      // all rows joined by '\n'
    std::string flatScreen() const;  // all rows run together, as the cells follow one another
    // The cell's colours as a PC attribute byte: background high, foreground low.
    int attr(int col, int row) const;
    bool cursorVisible() const;
    bool altScreen() const { return altScreen_; }
    // The window title the program set, "" when it never set one.
    const std::string& title() const { return title_; }
    // The full-screen panel as it was when the program left it.
    const std::string& lastFullScreen() const { return lastFullScreen_; }
    void resize(int rows, int cols);
    void signal(int sig);
    // For a run started as a background job: makes it the foreground job,
    // as "fg" does.
    void bringToForeground();
    // For a job stopped by Ctrl-Z: the shell takes the terminal back, as a
    // job-control shell does when its job stops.
    void takeTerminalBack();
    // Sends a signal to the terminal's foreground process group.
    void signalForeground(int sig);
    pid_t pid() const { return pid_; }
    int masterFd() const { return master_; }
    // Closes the terminal, as closing its window does: it is hung up.
    void hangUp();

private:
    bool pump(int timeoutMs);
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool exited_ = false;
    VTerm* vt_ = nullptr;
    bool altScreen_ = false;
    bool cursorVisible_ = true;
    std::string title_;
    std::string output_;
    std::string lastFullScreen_;
    friend struct PtyCallbacks;
};
