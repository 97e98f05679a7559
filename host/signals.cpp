#include "host/signals.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// Where a signal handler can reach them without allocating.
char pendingName[MaxPendingName];
volatile std::sig_atomic_t pendingSet = 0;
volatile std::sig_atomic_t children[MaxChildren];  // pids of a batch's renders, 0 when free

void onSignal(int signal) {
    if (pendingSet) unlink(pendingName);
    for (int i = 0; i < MaxChildren; ++i)
        if (children[i] > 0) kill(pid_t(children[i]), signal);
    // A batch ends when its renders have removed their pending files.
    for (int i = 0; i < MaxChildren; ++i)
        if (children[i] > 0) waitpid(pid_t(children[i]), nullptr, 0);
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // delivered when the handler returns, with the default action
}

}  // namespace

SignalsHeld::SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

bool setPendingName(const std::string& path) {
    if (path.size() >= sizeof pendingName) return false;
    std::memcpy(pendingName, path.c_str(), path.size() + 1);
    pendingSet = 1;
    return true;
}

void clearPendingName() { pendingSet = 0; }

std::vector<int> terminatingSignals() {
    std::vector<int> s = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                          SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
    s.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    s.push_back(SIGPWR);
#endif
    for (int r = SIGRTMIN; r <= SIGRTMAX; ++r) s.push_back(r);
    return s;
}

void removePendingFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigfillset(&action.sa_mask);
    for (int s : terminatingSignals()) {
        struct sigaction old {};
        // A signal ignored when the program starts (nohup) stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

void registerChild(int slot, int pid) { children[slot] = pid; }

void forgetChildren() {
    for (int i = 0; i < MaxChildren; ++i) children[i] = 0;
}

void endWithParent(int parent) {
    // SIGTERM, unless the batch was started with it ignored: then another
    // signal that is caught here.
    std::vector<int> candidates = terminatingSignals();
    candidates.insert(candidates.begin(), SIGTERM);
    int chosen = SIGKILL;
    for (int s : candidates) {
        struct sigaction current {};
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == onSignal) {
            chosen = s;
            break;
        }
    }
    prctl(PR_SET_PDEATHSIG, chosen);
    if (getppid() != parent) _exit(1);
}
