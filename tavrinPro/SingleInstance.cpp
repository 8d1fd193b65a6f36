#include "tavrinPro/SingleInstance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include "common/Log.h"
#include "common/Paths.h"

namespace tavrin {

namespace {

constexpr const char* kShowRequest = "show\n";

// The user's runtime folder (XDG_RUNTIME_DIR, else a private folder Qt makes), where no other user can
// take the names.
QString instancePath(const char* suffix) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    QDir().mkpath(folder);
    return QDir(folder).filePath(SingleInstance::instanceName() + QLatin1String(suffix));
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::instanceName() {
    const QByteArray root = QByteArray::fromStdString(Paths::root());
    const QByteArray hash = QCryptographicHash::hash(root, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("tavrinPro-%1-%2").arg(getuid()).arg(QLatin1String(hash));
}

bool SingleInstance::claim() {
    const QString socketPath = instancePath(".socket");
    lock_ = std::make_unique<QLockFile>(instancePath(".lock"));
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
        return true;
    }
    lock_.reset();
    // The running instance may be starting still: it listens once it holds the lock.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return false;
        }
        QThread::msleep(100);
    }
    TCONSOLE("tavrinPro runs already and does not answer on {}", socketPath.toStdString());
    return false;
}

void SingleInstance::readRequests() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            while (socket->canReadLine()) {
                if (socket->readLine() == kShowRequest) {
                    emit showRequested();
                }
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        read();  // what came with the connection
    }
}

}  // namespace tavrin
