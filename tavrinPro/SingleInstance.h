#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

namespace tavrin {

/// The one configuration application of a user session and settings root. The first start holds a
/// lock file and listens on a local socket, both in the user's runtime folder and named from the user
/// id and a hash of the settings root (TAVRIN_ROOT); a later start finds the lock held, sends "show" to
/// the running application and is told to end, before it opens any store. A lock left by a process
/// that has ended is taken over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    /// "tavrinPro-<uid>-<hash of the settings root>".
    static QString instanceName();

    /// Becomes the running instance and answers true; or, when another one runs, asks it to show its
    /// window and answers false (also when it could not be reached within a few seconds).
    bool claim();

signals:
    /// A later start asked for the window.
    void showRequested();

private:
    void readRequests();

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

}  // namespace tavrin
