#pragma once

namespace tavrin::platform {

/// Ends the Qt event loop when the process receives SIGTERM, so that an application asked to quit by
/// another program (or by the session) leaves QApplication::exec() and returns from main normally,
/// rather than being killed mid-work. The signal handler only writes a byte to a pipe; the quit runs
/// on the event loop.
class QtTerminationSignal {
public:
    /// Installs the handler. Call once, on the main thread, after the QCoreApplication exists.
    static void install();

    /// Whether SIGTERM has arrived since install(). A long piece of work on the main thread asks this
    /// between its steps and stops early, so that the quit it holds back runs at once.
    static bool requested();
};

}  // namespace tavrin::platform
