// The terminal front end's terminal: raw mode and the alternate screen
// while anything is up, the signals that must give the terminal back, and
// the bytes read and drawn.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "common/durable.h"
#include "terminal.h"

namespace qmx::platform {
namespace {

using namespace terminal;

// Wider boxes than this are hard to read; narrower ones leave no room.
constexpr std::size_t kMaxWidth = 100;
constexpr std::size_t kDefaultWidth = 80;  // when the output is no terminal
constexpr const char* kClear = "\x1b[H\x1b[2J";
// The alternate screen with the cursor hidden, and back.
constexpr std::string_view kScreenOn = "\x1b[?1049h\x1b[?25l";
constexpr std::string_view kScreenOff = "\x1b[?25h\x1b[?1049l";

// What the signal handlers need to give the terminal back. Signals belong
// to the process, so this is one for all the front ends of this library;
// it is written only while the handlers are not installed.
struct TerminalState {
    int depth = 0;  // front ends of this library with something up
    int fd = -1;
    termios saved{};
    termios raw{};
    bool alternate = false;  // we switched to the alternate screen
    int wake[2] = {-1, -1};  // self-pipe: a byte when the screen must be redrawn
    volatile sig_atomic_t up = 0;
};
TerminalState g_term;

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];
struct sigaction g_ours;

std::size_t SignalIndex(int sig) {
    std::size_t i = 0;
    while (i + 1 < kSignalCount && kSignals[i] != sig) ++i;
    return i;
}

// The signals that end or stop the process by default; when the process
// ignores one, it keeps ignoring it.
bool EndsOrStops(int sig) {
    return sig != SIGCONT && sig != SIGWINCH;
}

bool IsIgnored(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_IGN;
}
bool IsDefault(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) == 0 && a.sa_handler == SIG_DFL;
}

// The terminal mode while something is up: keys one by one, no echo, no
// signals from keys (Ctrl-C, Ctrl-Z, Ctrl-\ arrive as bytes), no flow
// control; output is processed as usual.
termios RawMode(const termios& t) {
    termios r = t;
    r.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    r.c_iflag &= ~static_cast<tcflag_t>(IXON | ISTRIP | INLCR | IGNCR);
    r.c_cc[VMIN] = 1;
    r.c_cc[VTIME] = 0;
    return r;
}

bool IsRaw(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// Async-signal-safe from here to the handler's end (WriteAll is too).
using common::WriteAll;

void Wake() {
    if (g_term.wake[1] >= 0) (void)!::write(g_term.wake[1], "w", 1);
}

// The terminal as it was before anything came up.
void GiveBack() {
    if (!g_term.up) return;
    ::tcsetattr(g_term.fd, TCSANOW, &g_term.saved);
    if (g_term.alternate) WriteAll(g_term.fd, kScreenOff);
}

// Raw mode and the alternate screen again, unless the process is in the
// background (then at the next continue) or it has them already.
void TakeAgain() {
    if (!g_term.up || ::tcgetpgrp(g_term.fd) != ::getpgrp()) return;
    termios now{};
    if (::tcgetattr(g_term.fd, &now) == 0 && IsRaw(now)) return;
    ::tcsetattr(g_term.fd, TCSANOW, &g_term.raw);
    if (g_term.alternate) WriteAll(g_term.fd, kScreenOn);
}

bool StillOurs(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
           now.sa_sigaction == g_ours.sa_sigaction;
}

// Stops the process with `stop` at its default action, the terminal given
// back already. Meanwhile the signals that end a process are let through
// at the dispositions they had before ours: a stopped process runs no
// handler until it is continued, and a plain SIGTERM or SIGHUP must still
// end it. Ours are back when it goes on.
void StopHere(int stop) {
    constexpr int kEnding[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    struct sigaction mine[std::size(kEnding)] = {};
    sigset_t open;
    sigemptyset(&open);
    sigaddset(&open, stop);
    for (std::size_t i = 0; i < std::size(kEnding); ++i) {
        const std::size_t at = SignalIndex(kEnding[i]);
        if (g_installed[at]) ::sigaction(kEnding[i], &g_previous[at], &mine[i]);
        sigaddset(&open, kEnding[i]);
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    struct sigaction stopMine {};
    ::sigaction(stop, &byDefault, &stopMine);
    sigset_t before;
    ::sigprocmask(SIG_UNBLOCK, &open, &before);
    ::raise(stop);  // stopped here until continued
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(stop, &stopMine, nullptr);
    for (std::size_t i = 0; i < std::size(kEnding); ++i) {
        if (g_installed[SignalIndex(kEnding[i])]) ::sigaction(kEnding[i], &mine[i], nullptr);
    }
}

void OnSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const struct sigaction& previous = g_previous[SignalIndex(sig)];
    const auto callPrevious = [&]() {
        if ((previous.sa_flags & SA_SIGINFO) != 0)
            previous.sa_sigaction(sig, info, context);
        else
            previous.sa_handler(sig);
    };
    if (!EndsOrStops(sig)) {
        if (sig == SIGCONT) TakeAgain();
        Wake();
        if (!IsDefault(previous) && !IsIgnored(previous)) callPrevious();
    } else if (!IsDefault(previous)) {
        // Someone else's handler (another library's front end, the host's):
        // it sees the terminal as it was. If the process goes on, so do we.
        GiveBack();
        callPrevious();
        if (StillOurs(sig)) {
            TakeAgain();
            Wake();
        }
    } else if (sig == SIGTSTP) {
        GiveBack();
        StopHere(SIGTSTP);
        TakeAgain();
        Wake();
    } else {
        // The end: the terminal as it was, then the default action, which
        // takes place as soon as this handler returns.
        GiveBack();
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(sig, &byDefault, nullptr);
        ::raise(sig);
    }
    errno = savedErrno;
}

sigset_t OurSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

// The terminal and the handlers as they were.
void Release() {
    if (!g_term.up) return;
    // SIGTTOU too: giving the terminal back from the background must not
    // stop the process while the signals that would end it are held.
    sigset_t ours = OurSignals();
    sigaddset(&ours, SIGTTOU);
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &ours, &old);
    GiveBack();
    g_term.up = 0;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    // Signals that came meanwhile go to the handlers they were meant for.
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ReleaseTerminal() {
    if (g_term.depth > 0 && --g_term.depth == 0) Release();
}

// exit() while something is up (a library giving up, a handler of the
// host's) gives the terminal back too.
void ReleaseAtExit() {
    g_term.depth = 0;
    Release();
}

// Raw mode, the alternate screen and the handlers, for the first front end
// of this library that puts something up. A terminal that is raw already
// belongs to another library's front end, which keeps the screen.
void TakeTerminal(int fd) {
    if (g_term.depth++ > 0 || ::isatty(fd) == 0) return;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return;
    // Setting the modes it has is a change of the terminal all the same: a
    // process in the background is stopped here (SIGTTOU) until it is
    // brought to the foreground, while nothing of ours is installed yet, so
    // that SIGTERM or SIGHUP meanwhile end it as any other.
    ::tcsetattr(fd, TCSANOW, &saved);
    static const bool atExit = std::atexit(ReleaseAtExit) == 0;
    (void)atExit;
    const sigset_t ours = OurSignals();
    sigset_t old;
    ::sigprocmask(SIG_BLOCK, &ours, &old);
    if (g_term.wake[0] < 0 && ::pipe2(g_term.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_term.wake[0] = g_term.wake[1] = -1;
    }
    g_term.fd = fd;
    g_term.saved = saved;
    g_term.raw = RawMode(saved);
    g_term.alternate = !IsRaw(saved);
    g_ours = {};
    g_ours.sa_sigaction = OnSignal;
    g_ours.sa_flags = SA_SIGINFO | SA_RESTART;
    g_ours.sa_mask = ours;
    // Giving the terminal back from the background must not stop us.
    sigaddset(&g_ours.sa_mask, SIGTTOU);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        g_installed[i] = ::sigaction(kSignals[i], &g_ours, &g_previous[i]) == 0;
        if (g_installed[i] && EndsOrStops(kSignals[i]) && IsIgnored(g_previous[i])) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
            g_installed[i] = false;
        }
    }
    g_term.up = 1;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    // With the handlers in place and the signals let through: sent to the
    // background meanwhile, the process stops here again, and SIGTERM and
    // SIGHUP (with the continue that a shell's kill sends a stopped job)
    // still end it.
    ::tcsetattr(fd, TCSANOW, &g_term.raw);
    if (g_term.alternate) WriteAll(fd, kScreenOn);
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(int inFd, int outFd) : in_(inFd), out_(outFd) {}

TerminalFrontEnd::~TerminalFrontEnd() {
    ScreenDown();
    if (ownFds_ && in_ >= 0) ::close(in_);
}

std::unique_ptr<TerminalFrontEnd> TerminalFrontEnd::OpenControllingTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        auto fe = std::make_unique<TerminalFrontEnd>(-1, -1);
        fe->cannotShow_ = Cat({"no terminal (/dev/tty: ", std::strerror(errno), ")"});
        return fe;
    }
    auto fe = std::make_unique<TerminalFrontEnd>(fd, fd);
    fe->ownFds_ = true;
    return fe;
}

void TerminalFrontEnd::ScreenUp() {
    onScreen_ = nullptr;
    if (up_ || in_ < 0) return;
    up_ = true;
    TakeTerminal(in_);
}

void TerminalFrontEnd::ScreenDown() {
    onScreen_ = nullptr;
    if (!up_) return;
    up_ = false;
    ReleaseTerminal();
}

void TerminalFrontEnd::ScreenSize(std::size_t* columns, std::size_t* rows) const {
    winsize ws{};
    if (out_ < 0 || ::ioctl(out_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) {
        ws.ws_col = kDefaultWidth;
        ws.ws_row = 0;
    }
    *columns = std::min<std::size_t>(ws.ws_col, kMaxWidth);
    // The cursor rests on the line after the last one drawn.
    *rows = ws.ws_row > 1 ? ws.ws_row - 1u : 0;
}

bool TerminalFrontEnd::TakeWake() {
    if (!g_term.up || g_term.wake[0] < 0) return false;
    bool woken = false;
    char drain[64];
    while (::read(g_term.wake[0], drain, sizeof drain) > 0) woken = true;
    return woken;
}

void TerminalFrontEnd::DiscardTypedAhead() {
    pushed_ = -1;
    if (in_ >= 0 && ::isatty(in_) == 1) ::tcflush(in_, TCIFLUSH);
}

void TerminalFrontEnd::Draw(const std::string& screen) {
    if (out_ < 0) return;
    WriteAll(out_, Cat({kClear, screen}));
}

void TerminalFrontEnd::Bell() {
    if (out_ >= 0) WriteAll(out_, "\a");
}

void TerminalFrontEnd::Suspend() {
    // Ctrl-Z stops the whole foreground job, as the terminal would.
    if (g_term.up && g_installed[SignalIndex(SIGTSTP)])
        ::kill(0, SIGTSTP);
    else
        Bell();
}

int TerminalFrontEnd::ReadByte(int timeoutMs, bool wake) {
    if (pushed_ >= 0) return std::exchange(pushed_, -1);
    if (in_ < 0) return kEnd;
    // Sent to the background ("bg"), the process waits to be brought back
    // before it reads, stopped as the terminal would stop it, but so that
    // a plain SIGTERM or SIGHUP ends it meanwhile.
    // (The terminal was given back when it stopped for "bg".)
    if (g_term.up && in_ == g_term.fd && ::tcgetpgrp(in_) != ::getpgrp()) {
        StopHere(SIGTTIN);
        TakeAgain();
    }
    while (true) {
        pollfd p[2] = {{in_, POLLIN, 0}, {g_term.wake[0], POLLIN, 0}};
        const nfds_t count = wake && g_term.wake[0] >= 0 ? 2 : 1;
        const int r = ::poll(p, count, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return kEnd;
        }
        if (r == 0) return kTimeout;
        if (count == 2 && (p[1].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(g_term.wake[0], drain, sizeof drain) > 0) {
            }
            return kWake;
        }
        unsigned char c = 0;
        const ssize_t n = ::read(in_, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return kEnd;
        return c;
    }
}

}  // namespace qmx::platform
