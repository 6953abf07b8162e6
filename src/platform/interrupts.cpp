#include "platform/interrupts.h"

#include <unistd.h>

#include <csignal>
#include <string>

namespace tavro::platform {

namespace {

// A signal that is announced, with its log line. The lines are made before
// the handler is installed and never change after: the handler reads them
// without a lock.
struct Announced {
    int signal;
    const char* name;
    std::string line;
};

Announced g_announced[] = {
    {SIGINT, "SIGINT (an interrupt, such as Ctrl-C)", {}},
    {SIGTERM, "SIGTERM (a request to terminate)", {}},
};
int g_logDescriptor = 2;

// Writes the signal's line (write(2) alone: async-signal-safe), then ends
// the process by the signal itself under its default action.
void on_signal(int signal) {
    for (const Announced& a : g_announced) {
        if (a.signal != signal) continue;
        const char* at = a.line.data();
        std::size_t left = a.line.size();
        while (left > 0) {
            const ssize_t n = ::write(g_logDescriptor, at, left);
            if (n <= 0) break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void announce_interrupts(Host& host) {
    g_logDescriptor = host.log.descriptor();
    for (Announced& a : g_announced) {
        const MsgArg name(a.name);
        Severity severity = Severity::Error;
        const Message m = msg::host::kRunInterrupted;
        a.line = Log::line(severity, host.messageText(m.set(), m.number(), &name, 1, &severity));
        // A signal that the run was started ignoring (a background job's
        // SIGINT, nohup) stays ignored.
        struct sigaction before {};
        if (sigaction(a.signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = &on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(a.signal, &action, nullptr);
    }
}

}  // namespace tavro::platform
