#include "tavrinPro/SingleInstance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/Log.h"
#include "common/Paths.h"
#include "platform/files/PrivateFolder.h"

namespace tavrin {

namespace {

constexpr const char* kShowRequest = "show\n";
// The running instance's answer once its window is in front.
constexpr const char* kShownAnswer = "shown\n";

QString systemText(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

// Why `folder` may not hold the names, or nothing when it is a folder (not a link) of this user's that
// no one else may enter.
QString unsafeBecause(const QString& folder) {
    using platform::PrivateFolder;
    const PrivateFolder::Check check =
        PrivateFolder::check(AT_FDCWD, QFile::encodeName(folder).toStdString(), /*close=*/false);
    switch (check.verdict) {
        case PrivateFolder::Verdict::ok:
            return {};
        case PrivateFolder::Verdict::unreadable:
            return QStringLiteral("%1: %2").arg(folder, systemText(check.error));
        case PrivateFolder::Verdict::notFolder:
            return QStringLiteral("%1 is not a folder").arg(folder);
        case PrivateFolder::Verdict::otherUser:
            return QStringLiteral("%1 belongs to another user").arg(folder);
        case PrivateFolder::Verdict::openToOthers:
            return QStringLiteral("%1 is open to other users (mode %2)")
                .arg(folder)
                .arg(check.mode, 4, 8, QLatin1Char('0'));
    }
    return {};
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::instanceName() {
    const QByteArray root = QByteArray::fromStdString(Paths::root());
    const QByteArray hash = QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("tavrinPro-%1-%2").arg(getuid()).arg(QLatin1String(hash));
}

QString SingleInstance::instanceFolder() {
    if (const auto runtime = platform::PrivateFolder::runtimeFolder()) {
        return QFile::decodeName(QByteArray::fromStdString(*runtime));
    }
    // Made with 0700, or found: either way used only when it is this user's own and closed to others,
    // so that no one else can hold the names before the application does.
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("tavrinPro-%1").arg(getuid()));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        problem_ = QStringLiteral("cannot make %1: %2").arg(folder, systemText(errno));
        return {};
    }
    problem_ = unsafeBecause(folder);
    return problem_.isEmpty() ? folder : QString();
}

SingleInstance::Claim SingleInstance::claim() {
    problem_.clear();
    const QString folder = instanceFolder();
    if (folder.isEmpty()) {
        return Claim::lockFailed;
    }
    const QString base = QDir(folder).filePath(instanceName());
    const QString socketPath = base + QStringLiteral(".socket");
    lock_ = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // Only a lock whose process has ended is stale, however old it is.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        QLocalServer::removeServer(socketPath);
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_->listen(socketPath)) {
            // This process is still the only one; a later start just cannot bring it forward.
            TCONSOLE("Cannot listen for later starts on {}: {}", socketPath.toStdString(),
                     server_->errorString().toStdString());
        }
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::readRequests);
        return Claim::claimed;
    }
    const QLockFile::LockError error = lock_->error();
    lock_.reset();
    if (error != QLockFile::LockFailedError) {
        problem_ = error == QLockFile::PermissionError
                       ? QStringLiteral("no permission to make the lock file in %1").arg(folder)
                       : QStringLiteral("the lock file in %1 cannot be made or read").arg(folder);
        return Claim::lockFailed;
    }

    // The running instance may be starting still: it listens once it holds the lock.
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    bool connected = false;
    while (!connected && waited.elapsed() < kAnswerTimeoutMs) {
        socket.connectToServer(socketPath);
        connected = socket.waitForConnected(500);
        if (!connected) {
            socket.abort();
            QThread::msleep(100);
        }
    }
    if (!connected) {
        problem_ = QStringLiteral("nothing listens on %1").arg(socketPath);
        return Claim::noAnswer;
    }
    socket.write(kShowRequest);
    // A process that is stopped or hangs still has its connection accepted by the system: only its
    // answer tells that it has shown its window.
    QElapsedTimer answer;
    answer.start();
    while (!socket.canReadLine() && answer.elapsed() < kAnswerTimeoutMs &&
           socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(std::max(1, static_cast<int>(kAnswerTimeoutMs - answer.elapsed())));
    }
    if (socket.canReadLine() && socket.readLine() == kShownAnswer) {
        socket.disconnectFromServer();
        return Claim::shownThere;
    }
    problem_ =
        QStringLiteral("no answer on %1 within %2 seconds").arg(socketPath).arg(kAnswerTimeoutMs / 1000);
    socket.abort();
    return Claim::noAnswer;
}

void SingleInstance::readRequests() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine() == kShowRequest) {
                    emit showRequested();
                    socket->write(kShownAnswer);
                }
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();  // what came with the connection
    }
}

}  // namespace tavrin
