#include "app/StopSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
// The write end for the handler; -1 while no CWindowStopSignals is installed.
volatile std::sig_atomic_t g_writeFd = -1;

extern "C" void OnWindowStopSignal(int signal) {
    const int saved = errno;
    const int fd = g_writeFd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // Non-blocking: a full pair already holds a stop to act on.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}
}  // namespace

CWindowStopSignals::CWindowStopSignals(std::function<void(int)> onStop) : m_onStop(std::move(onStop)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0) {
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Read(); });
    g_writeFd = m_fds[1];
    struct sigaction action = {};
    action.sa_handler = OnWindowStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the window's own system calls go on undisturbed
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &m_old[i]);
}

CWindowStopSignals::~CWindowStopSignals() {
    if (!m_notifier) return;
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &m_old[i], nullptr);
    g_writeFd = -1;
    m_notifier.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

bool CWindowStopSignals::Installed() const { return m_notifier != nullptr; }

void CWindowStopSignals::Read() {
    unsigned char numbers[16];
    const ssize_t n = ::read(m_fds[0], numbers, sizeof numbers);
    // Several signals before the window could act end it once, by the first.
    if (n > 0 && m_onStop) m_onStop(numbers[0]);
}
