#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace tavrin {

/// The one configuration application of a user session and settings root. The first start holds a
/// lock file and listens on a local socket, both named from the user id and a hash of the settings
/// root (TAVRIN_ROOT) in a folder no other user can create names in: the user's runtime folder
/// (XDG_RUNTIME_DIR) when it is a folder of the user's own that no one else may enter, else a private
/// folder "tavrinPro-<uid>" in the temporary folder, made with mode 0700 and used only while it is a
/// folder (not a link) of the user's own with that mode. A later start finds the lock held, sends
/// "show" to the running application, which answers once it has brought its window forward, and ends
/// before it opens any store. A lock left by a process that has ended is taken over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// How claim() ended.
    enum class Claim {
        claimed,     // this process is the application
        shownThere,  // another one runs and has brought its window forward: end quietly
        noAnswer,    // another one holds the lock but did not answer within a few seconds
        lockFailed,  // the lock could not be taken nor found held (problem() says why)
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    /// "tavrinPro-<uid>-<hash of the settings root>".
    static QString instanceName();

    /// The folder of the lock and the socket, made when needed; empty, with problem() set, when neither
    /// the runtime folder nor the private folder can be used safely.
    QString instanceFolder();

    /// Becomes the running instance, or asks the running one to show its window.
    Claim claim();

    /// Why the lock could not be taken (Claim::lockFailed), or why the running instance is thought not
    /// to answer (Claim::noAnswer), for a person.
    const QString& problem() const { return problem_; }

    /// Waits this long for a running instance to listen, and as long again for its answer.
    static constexpr int kAnswerTimeoutMs = 5000;

signals:
    /// A later start asked for the window.
    void showRequested();

private:
    void readRequests();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    QString problem_;
};

}  // namespace tavrin
